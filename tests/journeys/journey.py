"""One journey: the staged Skarvel started as a person starts it, worked over
AT-SPI by atspi_drive.py, and what it left on disk checked afterwards.

A journey file (tests/journeys/<name>.py) makes its images, writes its steps
and checks the outcome:

    j = journey.Journey("recover_button")
    img = j.hfs_image("disk.img", files)
    j.drive(STEPS, image=img, dest=j.dest_dir())
    j.expect_recovered(j.dest, files)
    j.done()

Each run has a fresh HOME and XDG folders in a temporary folder of its own;
screenshots go to <build>/screenshots/journeys/<name>/. Exit 0 passes, 77
skips (no X server or AT-SPI here), anything else fails.
"""

import argparse
import base64
import fcntl
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
SKIP = 77


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def pattern(seed, size):
    """Bytes that differ at every offset and between seeds (a SHA-256 stream)."""
    out = bytearray()
    n = 0
    while len(out) < size:
        out += hashlib.sha256(("%s:%d" % (seed, n)).encode()).digest()
        n += 1
    return bytes(out[:size])


class JourneyFailed(Exception):
    pass


class Journey:
    def __init__(self, name, argv=None):
        ap = argparse.ArgumentParser(description="run the journey " + name)
        ap.add_argument("--build-dir", required=True, help="the build tree (build/<kind>)")
        ap.add_argument("--keep", action="store_true", help="keep the temporary folder")
        self.args = ap.parse_args(argv)
        self.name = name
        self.build = os.path.abspath(self.args.build_dir)
        self.program = os.path.join(self.build, "stage", "bin", "Skarvel")
        self.shots = os.path.join(self.build, "screenshots", "journeys", name)
        self._skip_unless_possible()
        shutil.rmtree(self.shots, ignore_errors=True)
        os.makedirs(self.shots)
        self.work = tempfile.mkdtemp(prefix="skarvel-journey-%s-" % name)
        self.home = os.path.join(self.work, "home")
        os.makedirs(self.home)
        self._mounts = []
        self._lock = None
        self.media = self._other_file_system()
        self.runs = 0
        print("journey %s: work %s, screenshots %s" % (name, self.work, self.shots))

    def _skip_unless_possible(self):
        if not os.access(self.program, os.X_OK):
            raise SystemExit("journey: no staged program at %s (build it first)" % self.program)
        missing = [t for t in ("Xvfb", "dbus-daemon", "dbus-send", "xdotool", "import")
                   if not shutil.which(t)]
        ok = subprocess.run(["/usr/bin/python3", "-c", "import pyatspi"],
                            capture_output=True).returncode == 0
        if missing or not ok:
            print("journey: skipped: missing %s (scripts/setup.sh installs them)"
                  % ", ".join(missing + ([] if ok else ["python3-pyatspi"])))
            raise SystemExit(SKIP)

    # -- images made at test time ---------------------------------------
    def hfs_image(self, file_name, files, volume="Journey", size="8M"):
        """A journaled HFS+ volume holding files = [(path, bytes, deleted)],
        made by the test-only image builder; deleted files are written, then
        removed (their records stay in the journal)."""
        entries = [{"path": p, "data": {"base64": base64.b64encode(d).decode()},
                    "deleted": bool(gone)} for p, d, gone in files]
        desc = {"volume": {"name": volume, "size": size, "block_size": 4096, "journal": True},
                "entries": entries}
        path = os.path.join(self.media, file_name)
        desc_path = os.path.join(self.work, file_name + ".json")
        with open(desc_path, "w") as f:
            json.dump(desc, f)
        self._run([sys.executable, os.path.join(SOURCE, "tests", "fixtures", "hfsplus",
                                                "build_image.py"),
                   desc_path, path, "--manifest", desc_path + ".manifest"])
        return path

    def fat_image(self, file_name, files, size_kib=8192, label="JOURNEY"):
        """A FAT volume by mkfs.fat; files = [(path, bytes, deleted)] copied in
        with mtools, the deleted ones then removed by mdel."""
        path = os.path.join(self.media, file_name)
        self._run(["mkfs.fat", "-C", "-n", label, path, str(size_kib)])
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        src = os.path.join(self.work, "fat-src")
        os.makedirs(src, exist_ok=True)
        for p, d, _ in files:
            parts = p.split("/")
            for i in range(1, len(parts)):
                self._run(["mmd", "-D", "s", "-i", path, "::/" + "/".join(parts[:i])],
                          env=env, check=False)
            local = os.path.join(src, parts[-1])
            with open(local, "wb") as f:
                f.write(d)
            self._run(["mcopy", "-i", path, local, "::/" + p], env=env)
        for p, _, gone in files:
            if gone:
                self._run(["mdel", "-i", path, "::/" + p], env=env)
        return path

    # -- where images and recovered files go ----------------------------
    def _other_file_system(self):
        """A folder for the images on another file system than the work
        folder (HOME, the workspace, the destinations): /dev/shm when it is
        one, else a tmpfs mounted here. Recovered files then never land on
        the image's file system, whichever rule the engine has for that."""
        work_dev = os.stat(self.work).st_dev
        base = "/dev/shm"
        if not (os.path.isdir(base) and os.access(base, os.W_OK)
                and os.stat(base).st_dev != work_dev):
            base = os.path.join(self.work, "tmpfs")
            os.makedirs(base)
            self._run(["mount", "-t", "tmpfs", "-o", "size=128m,nosuid,nodev", "tmpfs", base])
            self._mounts.append(base)
        return tempfile.mkdtemp(prefix="skarvel-journey-media-", dir=base)

    def dest_dir(self, name="dest"):
        """An empty folder for recovered files (off the images' file system)."""
        d = os.path.join(self.work, name)
        os.makedirs(d)
        assert os.stat(d).st_dev != os.stat(self.media).st_dev
        return d

    # -- the run ----------------------------------------------------------
    def drive(self, steps, timeout=15, start_timeout=30, **subs):
        """Runs the steps (the driver's line syntax; {key} is replaced by
        subs) against a freshly started Skarvel; fails on the first step
        that fails."""
        self._wait_for_no_other_copy()
        self.runs += 1
        script = os.path.join(self.work, "steps-%d.txt" % self.runs)
        text = steps.format(**subs) if subs else steps
        # The journeys run beside the other tests (CI runs them all at once):
        # every wait gets room for a loaded machine; one that is met on time
        # costs nothing more.
        text = re.sub(r"\btimeout=(\d+)", lambda m: "timeout=%d" % max(int(m.group(1)), 90), text)
        timeout, start_timeout = max(timeout, 60), max(start_timeout, 90)
        with open(script, "w") as f:
            f.write(text)
        drv_tmp = os.path.join(self.work, "driver-%d" % self.runs)
        os.makedirs(drv_tmp)
        cmd = ["/usr/bin/python3", os.path.join(HERE, "atspi_drive.py"),
               "--script", script, "--home", self.home,
               "--runtime-dir", os.path.join(self.work, "run"),
               "--outdir", self.shots, "--shot-on-fail",
               os.path.join(self.shots, "failed-%d.png" % self.runs),
               "--results", os.path.join(self.work, "results-%d.jsonl" % self.runs),
               "--timeout", str(timeout), "--start-timeout", str(start_timeout),
               "--keep-tmp", "--", self.program]
        env = dict(os.environ, TMPDIR=drv_tmp)
        rc = subprocess.run(cmd, env=env).returncode
        if rc != 0:
            for log in sorted(_find(drv_tmp, "app.log")):
                with open(log, "rb") as f:
                    tail = f.read().decode(errors="replace").splitlines()[-40:]
                print("--- %s (last lines)\n%s" % (log, "\n".join(tail)))
            raise JourneyFailed("the driver failed (exit %d)" % rc)

    def _wait_for_no_other_copy(self, timeout=300):
        """Skarvel runs once per user: a copy left by another test (or by
        journeys of another build tree, which CTest's lock does not reach)
        would take the start-up. Journeys of every tree take one lock file,
        and wait until no Skarvel of this user is left."""
        if self._lock is None:
            path = "/tmp/skarvel-journeys-%d.lock" % os.getuid()
            fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
            if os.fstat(fd).st_uid != os.getuid():
                os.close(fd)
                raise JourneyFailed("%s belongs to another user" % path)
            deadline = time.monotonic() + timeout
            while True:
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    break
                except BlockingIOError:
                    if time.monotonic() > deadline:
                        raise JourneyFailed("journeys of another tree held %s for %d s"
                                            % (path, timeout))
                    time.sleep(0.5)
            self._lock = fd
        deadline = time.monotonic() + timeout
        while _running_copies():
            if time.monotonic() > deadline:
                raise JourneyFailed("another Skarvel of this user is still running: pid %s"
                                    % _running_copies())
            time.sleep(0.5)

    # -- checks -----------------------------------------------------------
    def expect_recovered(self, dest, files):
        """Every file of files = [(path, bytes, deleted)] is somewhere under
        dest with the same bytes (recovered trees may add folders above)."""
        found = {}
        for root, _, names in os.walk(dest):
            for n in names:
                p = os.path.join(root, n)
                with open(p, "rb") as f:
                    found.setdefault(sha256(f.read()), []).append(os.path.relpath(p, dest))
        missing = []
        for p, d, gone in files:
            h = sha256(d)
            where = found.get(h)
            print("%-8s %s %s (%d bytes%s)" % ("ok" if where else "MISSING", h[:16], p,
                                                len(d), ", deleted" if gone else "")
                  + (" -> %s" % where[0] if where else ""))
            if not where:
                missing.append(p)
        if missing:
            raise JourneyFailed("not recovered byte-exact: %s; found %s"
                                % (", ".join(missing), sorted(sum(found.values(), []))))

    def done(self):
        self.cleanup()
        print("journey %s: PASS" % self.name)

    def cleanup(self):
        for m in reversed(self._mounts):
            subprocess.run(["umount", m], check=False)
        self._mounts = []
        if self.media.startswith("/dev/shm/"):
            shutil.rmtree(self.media, ignore_errors=True)
        if not self.args.keep:
            shutil.rmtree(self.work, ignore_errors=True)

    def _run(self, argv, env=None, check=True):
        r = subprocess.run(argv, env=env, capture_output=True, text=True)
        if check and r.returncode != 0:
            raise JourneyFailed("%s failed (%d): %s" % (argv[0], r.returncode,
                                                        (r.stderr or r.stdout).strip()))
        return r


def _running_copies():
    """Pids of Skarvel programs of this user."""
    out = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            if os.stat("/proc/" + d).st_uid != os.getuid():
                continue
            with open("/proc/%s/comm" % d) as f:
                if f.read().strip() == "Skarvel":
                    out.append(int(d))
        except OSError:
            pass
    return out


def _find(top, name):
    for root, _, names in os.walk(top):
        if name in names:
            yield os.path.join(root, name)


def main(body, name):
    """Runs body(journey) and turns its outcome into the exit status."""
    j = Journey(name)
    try:
        body(j)
    except Exception as e:  # noqa: BLE001 - every failure keeps the evidence
        print("journey %s: FAIL: %s: %s" % (name, type(e).__name__, e))
        j.args.keep = True
        j.cleanup()
        print("journey %s: kept %s" % (name, j.work))
        return 1
    j.done()
    return 0
