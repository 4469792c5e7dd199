#!/usr/bin/python3
"""Recovery by the File menu and by the context menu: after a Deep Scan of
an HFS+ image with deleted files, the marked files go through
File > Recover… into a chosen folder, and a right-clicked file through
Open With, which recovers it and opens it with the chosen application (a
desktop entry of the fresh home that copies what it is given). Qt 6.4
puts no context menu on the accessibility bus, so the menu is worked by
keys, as a person at the keyboard would: Down and Right open "Open With", Return
takes its first entry, the default application."""

import os
import sys

import journey
import steps

APP = """[Desktop Entry]
Type=Application
Name=Journey Copy
Exec=/bin/cp %f {opened}/
MimeType=text/plain;
"""


def body(j):
    files = steps.sample_files()
    image = j.hfs_image("disk.img", files)
    dest = j.dest_dir()
    opened = j.dest_dir("opened")
    apps = os.path.join(j.home, ".local", "share", "applications")
    os.makedirs(apps)
    with open(os.path.join(apps, "journey-copy.desktop"), "w") as f:
        f.write(APP.format(opened=opened))
    os.makedirs(os.path.join(j.home, ".config"))
    with open(os.path.join(j.home, ".config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\ntext/plain=journey-copy.desktop\n")
    deleted_text = [f for f in files if f[0] == "Docs/old-notes.txt"]
    j.drive(steps.START + steps.ADD_AND_DEEP_SCAN + steps.OPEN_DOCS + """
click role="table cell" name="^Docs$" how=mouse
menu  "Edit/Mark Selected Files"
wait  role="push button" name="^Recover…$" state=showing,enabled
menu  "File/Recover…"
""" + steps.CHOOSE_DESTINATION + """
click role="table cell" name="^old-notes.txt$" how=mouse button=3
sleep 1
screenshot context-menu.png
key   Down
key   Right
sleep 1
screenshot open-with.png
key   Return
sleep 5
screenshot opened.png
""" + steps.QUIT, image=image, dest=dest, count=len(files))
    j.expect_recovered(dest, files)
    j.expect_recovered(opened, deleted_text)


if __name__ == "__main__":
    sys.exit(journey.main(body, "recover_menu_context"))
