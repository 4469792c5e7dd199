#!/usr/bin/python3
"""The windows that follow the results browser's selection, and the engine
log: after a Deep Scan the user (expert features on) opens the node
inspector, then selects another file: the inspector shows the new one.
Window > Scan Engine Log shows the engine's log, Window > Details the
details panel.

The scanned drive is a loop device over an HFS+ volume made by the test
image builder (its backing on /dev/shm, away from the home folder's drive)."""

import os
import shutil
import subprocess
import sys

import journey

STEPS = """
wait  role=dialog name="^License Agreement$" timeout=30
click role="push button" name=^Agree$
wait  role="push button" name="^Start New Scan$" state=showing,enabled timeout=30
click role="push button" name="^Start New Scan$"
wait  role="table cell" name="{label}" cells=1 timeout=30
click role="table cell" name="{label}" cells=1 how=mouse
wait  role="push button" name=^Next$ state=showing,enabled
click role="push button" name=^Next$
wait  role="radio button" name="^Deep Scan$"
click role="radio button" name="^Deep Scan$"
wait  role="push button" name=^Start$ state=showing,enabled
click role="push button" name=^Start$
wait  role="push button" name="^Recover" timeout=120
sleep 1
click role="table cell" name="^Found Files$" how=mouse
key   Right
wait  role="table cell" name="^JSEL$"
click role="table cell" name="^JSEL$" how=mouse
key   Right
wait  role="table cell" name="^alpha.bin$" cells=1 timeout=30
click role="table cell" name="^alpha.bin$" cells=1 how=mouse
menu  "Expert/Show Node Inspector"
wait  role=filler name="^Inspector$"
screenshot inspector-alpha.png
key   Down win="^Skarvel$"
rows  role=table name="^Fields$" min=1 timeout=15
wait  role="table cell" name="bravo\\.bin" win="^Inspector$" cells=1
screenshot inspector-bravo.png
menu  "Window/Scan Engine Log"
wait  role=filler name="^Scan Engine Log$"
wait  role=text text="Log started" win="^Scan Engine Log$"
screenshot engine-log.png
menu  "Window/Details"
wait  role=filler name="^Details$"
screenshot details.png
menu  "Skarvel/Quit Skarvel"
wait  role=alert name=. timeout=10
click role="push button" name=^Quit$
exits code=0 timeout=30
"""


def body(j):
    if os.geteuid() != 0:
        print("journey: skipped: loop devices need root")
        raise SystemExit(journey.SKIP)
    shm = "/dev/shm" if os.access("/dev/shm", os.W_OK) else j.work
    files = [("alpha.bin", journey.pattern("alpha", 70000), False),
             ("bravo.bin", journey.pattern("bravo", 90000), False)]
    built = j.hfs_image("sel.img", files, volume="JSEL")
    image = os.path.join(shm, "skarvel-journey-sel-%d.img" % os.getpid())
    shutil.move(built, image)
    conf = os.path.join(j.home, ".config", "Skarvel")
    os.makedirs(conf, exist_ok=True)
    with open(os.path.join(conf, "Skarvel.ini"), "w") as f:
        f.write("[General]\nSKEnableExpertFeatures=true\n")
    loop = None
    try:
        r = subprocess.run(["losetup", "-f", "--show", "-r", image], capture_output=True, text=True)
        if r.returncode != 0:
            print("journey: skipped: no free loop device")
            raise SystemExit(journey.SKIP)
        loop = r.stdout.strip()
        j.drive(STEPS, timeout=20, label="^" + os.path.basename(image))
    finally:
        if loop:
            subprocess.run(["losetup", "-d", loop], check=False)
        os.unlink(image)


if __name__ == "__main__":
    sys.exit(journey.main(body, "selection_windows"))
