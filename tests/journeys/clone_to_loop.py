#!/usr/bin/python3
"""A user attaches a spare disk file with losetup and clones an image onto
that loop device: it is offered as a clone target, and afterwards its bytes
equal the image's. Needs root for the loop device (skipped otherwise)."""

import os
import subprocess
import sys

import journey

STEPS = """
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
wait  role="radio button" name="^Quick Scan$"
click role="radio button" name="^Clone$"
wait  role="push button" name=^Continue$ state=showing,enabled
click role="push button" name=^Continue$
wait  role="table cell" name="^{spare}$" timeout=20
screenshot clone-targets.png
click role="table cell" name="^{spare}$" how=mouse
wait  role="push button" name="^Start Clone$" state=showing,enabled
click role="push button" name="^Start Clone$"
wait  role=label name="^Cloning could cause data loss on the target destination.$"
screenshot clone-warning.png
click role="push button" name=^Continue$
wait  role=label name="^Clone Complete$" timeout=60
screenshot clone-complete.png
"""


def body(j):
    if os.geteuid() != 0:
        print("journey clone_to_loop: skipped: needs root for a loop device")
        raise SystemExit(journey.SKIP)
    files = [("notes.txt", journey.pattern("notes", 5000), False),
             ("photo.jpg", journey.pattern("photo", 300000), False)]
    img = j.hfs_image("clone-source.img", files)
    spare_name = "spare-%d.img" % os.getpid()
    spare = os.path.join(j.work, spare_name)
    with open(spare, "wb") as f:
        f.truncate(16 << 20)
    loop = subprocess.run(["losetup", "--find", "--show", spare], capture_output=True,
                          text=True)
    if loop.returncode != 0:
        print("journey clone_to_loop: skipped: no free loop device")
        raise SystemExit(journey.SKIP)
    dev = loop.stdout.strip()
    try:
        j.drive(STEPS, img=img, name=os.path.basename(img), spare=spare_name)
        subprocess.run(["blockdev", "--flushbufs", dev], check=False)
        with open(img, "rb") as f:
            want = f.read()
        with open(dev, "rb") as f:
            got = f.read(len(want))
        if got != want:
            raise journey.JourneyFailed("the loop device does not hold the image's bytes")
        print("ok       %s holds the %d bytes of %s" % (dev, len(want), os.path.basename(img)))
    finally:
        subprocess.run(["losetup", "-d", dev], check=False)


if __name__ == "__main__":
    sys.exit(journey.main(body, "clone_to_loop"))
