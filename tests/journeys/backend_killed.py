#!/usr/bin/python3
"""SKBackend is killed (SIGKILL) in the middle of a Deep Scan: the program
says the backend died, "Restart Backend" brings it back, and the scans
are listed again in Manage Scans (the interrupted one as damaged).

The scanned drive is a loop device over a sparse 2 GiB image on /dev/shm
(a FAT volume at its start), so the scan runs long enough to be killed."""

import os
import signal
import subprocess
import sys
import threading
import time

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
wait  role="push button" name=^Start$ state=showing,enabled
click role="push button" name=^Start$
wait  role=label name="backend process died" timeout=60
screenshot died.png
click role="push button" name="^Restart Backend$"
wait  role=label name="backend process died" gone=1
wait  role="push button" name="^Start Recovering Files$|^Resume|^View" timeout=60
screenshot restarted.png
menu  "File/Manage Scans…"
wait  role="table cell" name="^1\\. " cells=1 timeout=20
# A scan the backend was killed in is listed as interrupted.
wait  role="table cell" name="^Interrupted$" cells=1
screenshot scan-list.png
click role="push button" name=^Done$
wait  role="push button" name=^Done$ gone=1
menu  "Skarvel/Quit Skarvel"
wait  role=alert name=. timeout=10
click role="push button" name=^Quit$
exits code=0 timeout=30
"""


def backend_of(home, program):
    """The pid of the SKBackend this run's Skarvel started (its HOME is ours)."""
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            if os.path.basename(os.readlink("/proc/%s/exe" % p)) != "SKBackend":
                continue
            if not os.readlink("/proc/%s/exe" % p).startswith(os.path.dirname(os.path.dirname(program))):
                continue
            with open("/proc/%s/environ" % p, "rb") as f:
                env = f.read().split(b"\0")
            if ("HOME=" + home).encode() in env:
                return int(p)
        except OSError:
            continue
    return None


def read_bytes(pid):
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    return 0


def has_open(pid, dev):
    try:
        return any(os.readlink("/proc/%d/fd/%s" % (pid, fd)) == dev
                   for fd in os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return False


def killer(j, loop, killed, stop):
    """SIGKILL once the backend, holding the drive open, has read 256 MiB
    more (the scan is under way)."""
    start = None
    while not stop.is_set():
        pid = backend_of(j.home, j.program)
        try:
            if pid and start is None and has_open(pid, loop):
                start = (pid, read_bytes(pid))
            if start and pid == start[0] and read_bytes(pid) - start[1] > (256 << 20):
                os.kill(pid, signal.SIGKILL)
                killed.append(pid)
                return
        except OSError:
            start = None
        time.sleep(0.05)


def body(j):
    if os.geteuid() != 0:
        print("journey: skipped: loop devices need root")
        raise SystemExit(journey.SKIP)
    shm = "/dev/shm" if os.access("/dev/shm", os.W_OK) else j.work
    image = os.path.join(shm, "skarvel-journey-kill-%d.img" % os.getpid())
    j._run(["mkfs.fat", "-C", "-n", "JKILL", image, "8192"])
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    data = os.path.join(j.work, "a.bin")
    with open(data, "wb") as f:
        f.write(journey.pattern("kill", 70000))
    j._run(["mcopy", "-i", image, data, "::/a.bin"], env=env)
    j._run(["truncate", "-s", "2G", image])
    loop = None
    stop = threading.Event()
    killed = []
    try:
        r = subprocess.run(["losetup", "-f", "--show", "-r", image], capture_output=True, text=True)
        if r.returncode != 0:
            print("journey: skipped: no free loop device")
            raise SystemExit(journey.SKIP)
        loop = r.stdout.strip()
        t = threading.Thread(target=killer, args=(j, loop, killed, stop), daemon=True)
        t.start()
        j.drive(STEPS, timeout=20, label="^" + os.path.basename(image))
        if not killed:
            raise journey.JourneyFailed("the backend was never killed")
        print("killed SKBackend pid %d during the scan" % killed[0])
    finally:
        stop.set()
        if loop:
            subprocess.run(["losetup", "-d", loop], check=False)
        os.unlink(image)


if __name__ == "__main__":
    sys.exit(journey.main(body, "backend_killed"))
