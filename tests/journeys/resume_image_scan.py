#!/usr/bin/python3
"""A Deep Scan of an image is suspended and Skarvel quit; started again,
the welcome page's Resume finds the image by itself (the scan remembers its
path), and the scan completes with its files."""

import os
import sys

import journey

FIRST = """
wait  role=dialog name="^License Agreement$" timeout=30
click role="push button" name=^Agree$
wait  role="push button" name="^Start Recovering Files$" state=showing,enabled
click role="push button" name="^Start Recovering Files$"
wait  role=tree name=^Drives$
menu  "File/Add File as Scan Target\u2026"
wait  role=text name="^File name:$"
type  role=text name="^File name:$" value={img} how=keys
key   Return
wait  role="table cell" name="^{name}$" timeout=20
click role="table cell" name="^{name}$" how=mouse
wait  role="push button" name=^Next$ state=showing,enabled
sleep 1
click role="push button" name=^Next$
wait  role="radio button" name="^Deep Scan$"
click role="radio button" name="^Deep Scan$"
wait  role="push button" name=^Start$ state=showing,enabled
click role="push button" name=^Start$
wait  role="push button" name="^Cancel\u2026$"
click role="push button" name="^Cancel\u2026$"
wait  role="push button" name="^Suspend$"
screenshot suspend-asked.png
click role="push button" name="^Suspend$"
wait  role="push button" name="^Resume Recovering Files$" timeout=30
screenshot suspended.png
menu  "Skarvel/Quit Skarvel"
wait  role=alert name=. timeout=10
click role="push button" name=^Quit$
exits code=0 timeout=30
"""

SECOND = """
wait  role="push button" name="^Resume Recovering Files$" state=showing,enabled timeout=30
screenshot restarted.png
click role="push button" name="^Resume Recovering Files$"
wait  role="table cell" name="^Found Files$" timeout=90
click role="table cell" name="^Found Files$" how=mouse
key   Right
wait  role="table cell" name="^Journey$"
click role="table cell" name="^Journey$" how=mouse
key   Right
wait  role="table cell" name="^notes.txt$"
wait  role="table cell" name="^photo.jpg$"
screenshot resumed-results.png
"""


def body(j):
    files = [("notes.txt", journey.pattern("notes", 5000), False),
             ("photo.jpg", journey.pattern("photo", 70000), False)]
    img = j.hfs_image("resume-source.img", files)
    # Room after the volume: the Deep Scan reads it all, long enough to be
    # suspended by hand.
    os.truncate(img, 24 << 30)
    j.drive(FIRST, img=img, name=os.path.basename(img))
    j.drive(SECOND)


if __name__ == "__main__":
    sys.exit(journey.main(body, "resume_image_scan"))
