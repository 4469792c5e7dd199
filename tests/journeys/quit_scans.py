#!/usr/bin/python3
"""Quitting with a scan in the workspace, under each "Scans when quitting"
choice: "Ask what to do" shows the save-and-delete dialog from the menu,
Ctrl+W (closing the window) and Ctrl+Q (Cancel keeps the program, Quit ends it); "Kept" keeps the scan for the next start; "Deleted"
deletes it.

The scanned drive is a loop device over a small FAT image made by mkfs.fat
(its backing on /dev/shm, away from the home folder's drive)."""

import os
import re
import subprocess
import sys

import journey

START = """
wait  role=dialog name="^License Agreement$" timeout=30
click role="push button" name=^Agree$
"""

SCAN = START + """
wait  role="push button" name="^Start Recovering Files$" state=showing,enabled timeout=30
click role="push button" name="^Start Recovering Files$"
wait  role="table cell" name="{label}" cells=1 timeout=30
click role="table cell" name="{label}" cells=1 how=mouse
wait  role="push button" name=^Next$ state=showing,enabled
click role="push button" name=^Next$
wait  role="radio button" name="^Deep Scan$"
click role="radio button" name="^Deep Scan$"
wait  role="push button" name=^Start$ state=showing,enabled
click role="push button" name=^Start$
wait  role="push button" name="^Recover" timeout=120
screenshot scanned.png
menu  "Skarvel/Quit Skarvel"
wait  role=label name="^Save and delete scans before quitting" timeout=10
screenshot quit-ask.png
click role="push button" name=^Cancel$
wait  role=label name="^Save and delete scans before quitting" gone=1
key   ctrl+w
wait  role=label name="^Save and delete scans before quitting" timeout=10
click role="push button" name=^Cancel$
wait  role=label name="^Save and delete scans before quitting" gone=1
key   ctrl+q
wait  role=label name="^Save and delete scans before quitting" timeout=10
click role="push button" name=^Quit$
exits code=0 timeout=30
"""

# "Kept" and "Deleted": the usual confirmation, no dialog (the licence was
# agreed to in the first run).
CONFIRM = """
wait  role="push button" name="^Resume|^View Results|^Start Recovering Files$" timeout=30
menu  "Skarvel/Quit Skarvel"
wait  role=alert name=. timeout=10
screenshot quit-{shot}.png
click role="push button" name=^Quit$
exits code=0 timeout=30
"""


def scans_in(ws):
    if not os.path.isdir(ws):
        return []
    return sorted(n for n in os.listdir(ws) if re.match(r"^Scan\.\d+$", n))


def set_quitting(j, action):
    conf = os.path.join(j.home, ".config", "Skarvel")
    os.makedirs(conf, exist_ok=True)
    path = os.path.join(conf, "Skarvel.ini")
    lines = []
    if os.path.exists(path):
        with open(path) as f:
            lines = [l for l in f.read().splitlines() if not l.startswith("SKQuittingAction=")]
    if not lines or lines[0] != "[General]":
        lines = ["[General]"] + [l for l in lines if l != "[General]"]
    lines.insert(1, "SKQuittingAction=%d" % action)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def body(j):
    if os.geteuid() != 0:
        print("journey: skipped: loop devices need root")
        raise SystemExit(journey.SKIP)
    shm = "/dev/shm" if os.access("/dev/shm", os.W_OK) else j.work
    image = os.path.join(shm, "skarvel-journey-quit-%d.img" % os.getpid())
    label = "JQUIT"
    j._run(["mkfs.fat", "-C", "-n", label, image, "8192"])
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    data = os.path.join(j.work, "a.bin")
    with open(data, "wb") as f:
        f.write(journey.pattern("quit", 70000))
    j._run(["mcopy", "-i", image, data, "::/a.bin"], env=env)
    loop = None
    try:
        r = subprocess.run(["losetup", "-f", "--show", "-r", image], capture_output=True, text=True)
        if r.returncode != 0:
            print("journey: skipped: no free loop device")
            raise SystemExit(journey.SKIP)
        loop = r.stdout.strip()
        # The default location of a fresh home.
        ws = os.path.join(j.home, ".local", "share", "Skarvel", "SkarvelWorkspace")
        set_quitting(j, 0)
        j.drive(SCAN, timeout=20, label="^" + os.path.basename(image))
        kept = scans_in(ws)
        print("after the dialog: %s" % kept)
        if not kept:
            raise journey.JourneyFailed("no scan in %s after the first run" % ws)
        set_quitting(j, 2)
        j.drive(CONFIRM, shot="kept")
        if scans_in(ws) != kept:
            raise journey.JourneyFailed("Kept: the scans changed: %s" % scans_in(ws))
        set_quitting(j, 1)
        j.drive(CONFIRM, shot="deleted")
        if scans_in(ws):
            raise journey.JourneyFailed("Deleted: scans left: %s" % scans_in(ws))
    finally:
        if loop:
            subprocess.run(["losetup", "-d", loop], check=False)
        os.unlink(image)


if __name__ == "__main__":
    sys.exit(journey.main(body, "quit_scans"))
