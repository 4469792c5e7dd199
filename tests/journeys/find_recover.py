#!/usr/bin/python3
"""Searching the results: after a Deep Scan of an HFS+ image with deleted
files, Edit > Find… finds a deleted file by its name and Ctrl+F (the Find
panel again) a live one by its size; each found row, selected and marked in the
Search Results tab, is recovered with Recover… byte for byte. The bottom bar's
search field finds a name too."""

import sys

import journey
import steps


def body(j):
    files = steps.sample_files()
    by_name = [f for f in files if f[0] == "Docs/old-notes.txt"]
    by_size = [f for f in files if f[0] == "Docs/photo.bin"]
    image = j.hfs_image("disk.img", files)
    dest_name = j.dest_dir("by-name")
    dest_size = j.dest_dir("by-size")
    choose = steps.CHOOSE_DESTINATION.replace("{dest}", "{%s}").replace("{count}", "1")
    j.drive(steps.START + steps.ADD_AND_DEEP_SCAN + """
menu  "Edit/Find…"
wait  role=filler name=^Find$
type  role=text win=^Find$ name=^$ value=old-notes
screenshot find-name.png
click role="push button" win=^Find$ name=^Search$
wait  role="page tab list" name="^Search Results$"
wait  role="table cell" name="^old-notes.txt$" timeout=30
screenshot found-name.png
click role="table cell" name="^old-notes.txt$" how=mouse
menu  "Edit/Mark Selected Files"
wait  role="push button" name="^Recover…$" state=showing,enabled
click role="push button" name="^Recover…$"
""" + choose % "dest_name" + """
key   ctrl+f win=^Skarvel$
wait  role=filler name=^Find$ gone=1
key   ctrl+f win=^Skarvel$
wait  role=filler name=^Find$
focus role="combo box" win=^Find$ name=^Name$
key   Down
key   Return
wait  role="combo box" win=^Find$ name="^is at least$"
type  role=text win=^Find$ name=^$ value=45000
screenshot find-size.png
click role="push button" win=^Find$ name=^Search$
wait  role="table cell" name="^photo.bin$" timeout=30
assert what=absent role="table cell" name="^old-notes.txt$"
screenshot found-size.png
menu  "Edit/Unmark All Files"
click role="table cell" name="^photo.bin$" how=mouse
menu  "Edit/Mark Selected Files"
wait  role="push button" name="^Recover…$" state=showing,enabled
click role="push button" name="^Recover…$"
""" + choose % "dest_size" + """
key   ctrl+f win=^Skarvel$
wait  role=filler name=^Find$ gone=1
type  role=text name=^Search$ value=report
key   Return role=text name=^Search$
wait  role="table cell" name="^report.txt$" timeout=30
assert what=absent role="table cell" name="^photo.bin$"
screenshot found-field.png
""" + steps.QUIT, image=image, dest_name=dest_name, dest_size=dest_size)
    j.expect_recovered(dest_name, by_name)
    j.expect_recovered(dest_size, by_size)


if __name__ == "__main__":
    sys.exit(journey.main(body, "find_recover"))
