"""Step texts the journeys share (the driver's line syntax; {image} and
{dest} are filled in by Journey.drive), and the files of their image."""

import journey

# Live and deleted files of the HFS+ image; the volume keeps its journal,
# where the deleted files' catalog records stay.
def sample_files():
    return [
        ("Docs/report.txt", b"quarterly report, page after page\n" * 200, False),
        ("Docs/photo.bin", journey.pattern("photo", 50000), False),
        ("Docs/old-notes.txt", b"notes thrown away last week\n" * 400, True),
        ("Docs/lost.bin", journey.pattern("lost", 30000), True),
    ]


# Start-up: the licence, then the welcome page.
START = """
wait  role=dialog name="^License Agreement$" timeout=30
click role="push button" name=^Agree$
wait  role=frame name=^Skarvel$
wait  role="push button" name="^Start Recovering Files$" state=showing,enabled
screenshot welcome.png
"""

# The image added from the File menu, chosen in the drive list, Deep Scan,
# Start, and the results step.
ADD_AND_DEEP_SCAN = """
click role="push button" name="^Start Recovering Files$"
wait  role=tree name=^Drives$
menu  "File/Add File as Scan Target…"
wait  role=dialog name="^Choose a file to add as a scan target$"
type  role=text name="^File name:$" value={image}
key   Return win="^Choose a file"
wait  role=dialog name="^Choose a file to add as a scan target$" gone=1
wait  role="table cell" name=^disk.img$ timeout=20
rows  role=tree name=^Drives$ min=2
sleep 1
select role=tree name=^Drives$ match="^disk\\.img "
wait  role="push button" name=^Next$ state=showing,enabled
screenshot source.png
click role="push button" name=^Next$
click role="radio button" name="^Deep Scan$"
wait  role="push button" name=^Start$ state=showing,enabled
screenshot task.png
click role="push button" name=^Start$
wait  role="push button" name="^Recover…$" timeout=120
wait  role="table cell" name="^Found Files$" timeout=30
screenshot results.png
"""

# The image's folders opened down to Docs and its four files: each folder
# clicked, then Right opens it (a double click may meet the outline while
# it is still being reloaded).
OPEN_DOCS = """
sleep 1
click role="table cell" name="^Found Files$" how=mouse
key   Right
wait  role="table cell" name="^Journey$"
click role="table cell" name="^Journey$" how=mouse
key   Right
wait  role="table cell" name="^Docs$"
click role="table cell" name="^Docs$" how=mouse
key   Right
wait  role="table cell" name="^lost.bin$"
wait  role="table cell" name="^old-notes.txt$"
wait  role="table cell" name="^photo.bin$"
wait  role="table cell" name="^report.txt$"
screenshot opened.png
"""

# The destination chooser: {dest} typed, Choose, the recovery runs and its
# panel reports the files.
CHOOSE_DESTINATION = """
wait  role=dialog name="^Select a destination folder for recovered files.$"
screenshot chooser.png
type  role=text win="^Select a destination" name="^Directory:$" value={dest}
click role="push button" win="^Select a destination" name=^Choose$
wait  role=dialog name="^Select a destination folder for recovered files.$" gone=1
wait  role=label name="^Recovery Complete$" timeout=60
wait  role=label name="^Skarvel has recovered {count} files? from "
screenshot recovered.png
click role="push button" name=^OK$
wait  role=label name="^Recovery Complete$" gone=1
"""

QUIT = """
menu  "Skarvel/Quit Skarvel"
wait  role=alert name=. timeout=10
click role="push button" name=^Quit$
exits code=0 timeout=30
"""
