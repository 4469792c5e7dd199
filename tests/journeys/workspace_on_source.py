#!/usr/bin/python3
"""The temporary storage location lies on the drive chosen for scanning: on
the task page the storage box says so and Start stays disabled; the user
opens the chooser from the box, picks a folder on another drive, and Start
is enabled. File > Change Temporary Storage Location… opens the same chooser.

The scanned drive is a loop device over an ext4 image (on /dev/shm, so its
backing is not on the home folder's drive) mounted here, with the workspace
on it; the other location is a folder in the fresh home."""

import os
import subprocess
import sys

import journey

STEPS = """
wait  role=dialog name="^License Agreement$" timeout=30
click role="push button" name=^Agree$
wait  role="push button" name="^Start Recovering Files$" state=showing,enabled timeout=30
click role="push button" name="^Start Recovering Files$"
wait  role="table cell" name="{label}" cells=1 timeout=30
click role="table cell" name="{label}" cells=1 how=mouse
wait  role="push button" name=^Next$ state=showing,enabled
click role="push button" name=^Next$
wait  role="radio button" name="^Deep Scan$"
click role="radio button" name="^Deep Scan$"
wait  role="push button" name="^Change…$"
wait  role=label name="same (physical )?drive|separate physical drive"
assert what=state role="push button" name=^Start$ lacks=enabled
screenshot storage-refused.png
click role="push button" name="^Change…$"
wait  role="table cell" name="^{other}" cells=1 timeout=20
screenshot chooser.png
click role="table cell" name="^{other}" cells=1
click role="push button" name="^Choose$"
wait  role="push button" name=^Start$ state=showing,enabled timeout=20
screenshot storage-moved.png
menu  "File/Change Temporary Storage Location…"
wait  role="push button" name="^Choose$"
screenshot chooser-from-menu.png
click role="push button" name="^Cancel$"
wait  role="push button" name="^Choose$" gone=1
wait  role="push button" name=^Start$ state=showing,enabled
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
    image = os.path.join(shm, "skarvel-journey-ws-%d.img" % os.getpid())
    mnt = os.path.join(j.work, "scanned")
    os.makedirs(mnt)
    other = os.path.join(j.home, "Elsewhere")
    os.makedirs(other)
    label = "JWSDRIVE"
    subprocess.run(["truncate", "-s", "64M", image], check=True)
    loop = None
    try:
        j._run(["mkfs.ext4", "-q", "-F", "-L", label, image])
        loop = subprocess.run(["losetup", "-f", "--show", image], capture_output=True,
                              text=True)
        if loop.returncode != 0:
            print("journey: skipped: no free loop device")
            raise SystemExit(journey.SKIP)
        loop = loop.stdout.strip()
        j._run(["mount", "-o", "nosuid,nodev", loop, mnt])
        j._mounts.append(mnt)
        # The workspace on the drive to be scanned, the other folder offered.
        conf = os.path.join(j.home, ".config", "Skarvel")
        os.makedirs(conf, exist_ok=True)
        with open(os.path.join(conf, "Skarvel.ini"), "w") as f:
            f.write("[General]\nWorkspaceLocation4=%s\nSKCustomWorkspaceLocations=%s\n"
                    % (mnt, other))
        # The drive list names a loop device after its backing file.
        j.drive(STEPS, timeout=20, label="^" + os.path.basename(image), other="Elsewhere")
        ws = os.path.join(other, "SkarvelWorkspace")
        if not os.path.isdir(ws):
            raise journey.JourneyFailed("the workspace was not moved to %s" % other)
    finally:
        for m in reversed(j._mounts):
            subprocess.run(["umount", m], check=False)
        j._mounts = []
        if loop:
            subprocess.run(["losetup", "-d", loop], check=False)
        os.unlink(image)


if __name__ == "__main__":
    sys.exit(journey.main(body, "workspace_on_source"))
