#!/usr/bin/python3
"""An expert user scans an image, selects a file in the results and opens
Expert > Show Node Inspector: the inspector shows that file's fields."""

import os
import sys

import journey

STEPS = """
wait  role=dialog name="^License Agreement$" timeout=30
click role="push button" name=^Agree$
menu  "Skarvel/Preferences\u2026"
wait  role="check box" name="^Enable expert features$"
click role="check box" name="^Enable expert features$" how=mouse
assert what=state role="check box" name="^Enable expert features$" has=checked
click role="push button" name="^Start New Scan$" win=^Skarvel$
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
wait  role="radio button" name="^Quick Scan$"
click role="radio button" name="^Quick Scan$"
wait  role="push button" name=^Start$ state=showing,enabled
click role="push button" name=^Start$
wait  role="table cell" name="^notes.txt$" timeout=60
click role="table cell" name="^notes.txt$" how=mouse
screenshot results-selected.png
menu  "Expert/Show Node Inspector"
wait  role="table cell" name="^notes.txt$" win=^Inspector$ timeout=15
wait  role="table cell" name="^Name$" win=^Inspector$
screenshot inspector.png
"""


def body(j):
    files = [("notes.txt", journey.pattern("notes", 5000), False),
             ("photo.jpg", journey.pattern("photo", 70000), False)]
    img = j.hfs_image("inspector-source.img", files)
    j.drive(STEPS, img=img, name=os.path.basename(img))


if __name__ == "__main__":
    sys.exit(journey.main(body, "node_inspector"))
