"""skscan as a new user meets it: media made at test time that a scan cannot
read (FAT, exFAT and NTFS volumes, random bytes, an empty file, a cut HFS+
volume), sources that are no medium, destinations that are read-only, full or
missing, and a relative workspace. Each row: the exit status, the first line
that says what happened, and never an abort."""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from skscan_out import other_fs

HERE = os.path.dirname(os.path.abspath(__file__))
BUILDER = os.path.join(HERE, "..", "fixtures", "hfsplus")
SKSCAN = os.environ.get("SKSCAN", "")
MIB = 1 << 20


def run(*argv, cwd=None):
    return subprocess.run(list(argv), capture_output=True, text=True, timeout=240, cwd=cwd)


def volume(tmp, name, size, *mkfs):
    path = os.path.join(tmp, name)
    with open(path, "wb") as f:
        f.truncate(size)
    subprocess.run([*mkfs, path], check=True, capture_output=True)
    return path


def hfs_volume(tmp):
    """The builder's example volume and its manifest's file count."""
    image = os.path.join(tmp, "hfs.img")
    manifest = os.path.join(tmp, "hfs.json")
    subprocess.run([sys.executable, os.path.join(BUILDER, "build_image.py"),
                    os.path.join(BUILDER, "examples", "full.json"), image, "--manifest", manifest],
                   check=True, capture_output=True)
    with open(manifest) as f:
        return image, json.load(f)


def in_tmpfs(mountpoint, options, then, argv):
    """argv run in a private mount namespace with a tmpfs at mountpoint; the
    shell text `then` prepares it first. The mount goes with the namespace."""
    script = 'mount -t tmpfs -o "$1" skscan-test "$2" || exit 97\n%s\nshift 2\nexec "$@"\n' % then
    return run("unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
               options, mountpoint, *argv)


def first_error(r):
    lines = [l for l in r.stderr.splitlines() if l.startswith("skscan: ")]
    return lines[0][len("skscan: "):] if lines else ""


def manifest_files(out):
    with open(os.path.join(out, "recovered.json")) as f:
        return json.load(f)["files"]


@unittest.skipUnless(SKSCAN, "SKSCAN names the harness")
class WhatHappened(unittest.TestCase):
    def assert_no_abort(self, r):
        self.assertGreaterEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("terminate called", r.stderr)
        self.assertNotIn("Aborted", r.stderr)

    def test_sources_that_a_scan_cannot_read(self):
        with tempfile.TemporaryDirectory() as tmp:
            cut = os.path.join(tmp, "cut.img")
            image, _ = hfs_volume(tmp)
            with open(image, "rb") as f, open(cut, "wb") as g:
                g.write(f.read(101 * 4096))  # the catalog's first block and no more
            rand = os.path.join(tmp, "random.img")
            with open(rand, "wb") as f:
                f.write(os.urandom(64 * MIB))
            empty = os.path.join(tmp, "empty.img")
            open(empty, "wb").close()
            quick = "No file system with a Quick Scan (HFS) was found on "
            rows = [
                # (name, scan, source, exit, first error line, a later line)
                ("FAT16", "--quick",
                 volume(tmp, "fat16.img", 32 * MIB, "mkfs.fat", "-F", "16", "-n", "SKFAT16"), 3,
                 quick + "fat16.img",
                 'FAT16 volume "SKFAT16": this file system has no Quick Scan; use a Deep Scan'),
                ("FAT32", "--quick",
                 volume(tmp, "fat32.img", 64 * MIB, "mkfs.fat", "-F", "32", "-n", "SKFAT32"), 3,
                 quick + "fat32.img",
                 'FAT32 volume "SKFAT32": this file system has no Quick Scan; use a Deep Scan'),
                ("exFAT", "--quick",
                 volume(tmp, "exfat.img", 32 * MIB, "mkfs.exfat", "-L", "SKEXFAT"), 3,
                 quick + "exfat.img",
                 'exFAT volume "SKEXFAT": this file system has no Quick Scan; use a Deep Scan'),
                ("NTFS deleted", "--deleted",
                 volume(tmp, "ntfs.img", 32 * MIB, "mkntfs", "-q", "-F", "-f", "-L", "SKNTFS"), 1,
                 "No file system with a Deleted Files Scan (HFS) was found on ntfs.img",
                 'NTFS volume "SKNTFS": this file system has no Deleted Files Scan; use a Deep Scan'),
                ("random bytes", "--quick", rand, 3, quick + "random.img",
                 "Nothing on it was recognised; use a Deep Scan"),
                ("random bytes deleted", "--deleted", rand, 1,
                 "No file system with a Deleted Files Scan (HFS) was found on random.img", None),
                ("empty file", "--quick", empty, 3, quick + "empty.img", None),
                ("cut HFS+", "--quick", cut, 3,
                 'HFS volume "Skarvel Sample": the Quick Scan found nothing in it; try a Deep Scan',
                 None),
                ("a folder", "--quick", tmp, 2, tmp + " is a folder, not an image or a device", None),
                ("a missing path", "--quick", os.path.join(tmp, "nothing.img"), 2,
                 os.path.join(tmp, "nothing.img") + ": No such file or directory", None),
            ]
            for name, scan, source, status, first, later in rows:
                with self.subTest(name):
                    out = os.path.join(other_fs(tmp), "out-" + name.replace(" ", "-"))
                    r = run(SKSCAN, scan, "--out", out, source)
                    self.assert_no_abort(r)
                    self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                    self.assertEqual(first_error(r), ("scan: " if status != 2 else "") + first,
                                     r.stderr)
                    if later:
                        self.assertIn("skscan: scan: " + later + "\n", r.stderr)
                    if status == 3:
                        # Nothing found: an empty manifest, and the engine's log beside it.
                        self.assertEqual(manifest_files(out), [])
                        with open(os.path.join(out, ".skscan.log")) as f:
                            self.assertIn("Starting quick scan", f.read())

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"), "root and unshare(1)")
    def test_destinations(self):
        with tempfile.TemporaryDirectory() as tmp:
            image, _ = hfs_volume(tmp)
            # What a destination with room gets, made where it was missing;
            # a relative workspace is taken where it was named.
            work = os.path.join(tmp, "cwd")
            os.mkdir(work)
            out = os.path.join(other_fs(tmp), "not", "yet", "out")
            r = run(SKSCAN, "--quick", "--workspace", "ws", "--log", "engine.log", "--out", out,
                    image, cwd=work)
            self.assert_no_abort(r)
            self.assertEqual((r.returncode, first_error(r)), (0, ""), r.stdout + r.stderr)
            self.assertTrue(os.path.isdir(os.path.join(work, "ws", "SkarvelWorkspace")))
            with open(os.path.join(work, "engine.log")) as f:
                self.assertIn("Starting quick scan", f.read())
            self.assertFalse(os.path.exists(os.path.join(out, ".skscan.log")))
            n_files = len(manifest_files(out))
            self.assertGreater(n_files, 10)
            # The default workspace lies beside the destination, not in it.
            r = run(SKSCAN, "--quick", "--out", os.path.join(other_fs(tmp), "o2"), image)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertTrue(os.path.isdir(os.path.join(other_fs(tmp), "o2.skscan", "SkarvelWorkspace")))
            self.assertFalse(os.path.exists(os.path.join(other_fs(tmp), "o2", ".skscan")))

            plain = os.path.join(tmp, "plain-file")
            open(plain, "w").close()
            ro = os.path.join(tmp, "ro")
            os.mkdir(ro)
            remount = 'mount -o remount,ro "$2" || exit 97'
            rows = [
                ("read-only, to be made", in_tmpfs, (ro, "size=1m", remount),
                 ro + "/out", "can't make --out %s/out: Read-only file system" % ro),
                ("read-only", in_tmpfs, (ro, "size=1m", remount),
                 ro, "can't write in --out %s: Read-only file system" % ro),
                ("a file", None, (), plain, "--out %s is not a folder" % plain),
            ]
            for name, wrap, args, dest, first in rows:
                with self.subTest(name):
                    argv = [SKSCAN, "--quick", "--out", dest, image]
                    r = wrap(*args, argv) if wrap else run(*argv)
                    self.assert_no_abort(r)
                    self.assertEqual((r.returncode, first_error(r)), (2, first), r.stderr)

            full = os.path.join(tmp, "full")
            os.mkdir(full)
            keep = os.path.join(tmp, "keep")
            # The run, then what it left copied out before the volume goes.
            then_keep = ["sh", "-c", '"$@"; s=$?; mkdir -p "%s" && cp -a "%s/." "%s/"; exit $s'
                         % (keep, full, keep), "sh", SKSCAN, "--quick", "--out", full, image]
            with self.subTest("no room at all"):
                # Refused before anything is written, in words.
                r = in_tmpfs(full, "size=256k", 'head -c 160k /dev/zero > "$2/.filler" || exit 97',
                             then_keep)
                self.assert_no_abort(r)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertRegex(first_error(r), r'^recovery: Not enough free space in "%s/Scan 1/'
                                 r'.*": the recovery needs .*, .* is free: No space left on device$'
                                 % full)
                self.assertEqual(manifest_files(keep), [])
            shutil.rmtree(keep)
            with self.subTest("room for some files"):
                # Entries run out part-way: the first file that could not be
                # made is named with the system's words, and the manifest
                # lists only what was written, each as it is on disk.
                r = in_tmpfs(full, "size=16m,nr_inodes=40",
                             'i=0; while touch "$2/.fill$i" 2>/dev/null; do i=$((i+1)); done\n'
                             'j=0; while [ $j -lt 12 ]; do rm "$2/.fill$j"; j=$((j+1)); done',
                             then_keep)
                self.assert_no_abort(r)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertRegex(first_error(r), r"^recovery: Can't (write|make the folder) "
                                 r'"%s/Scan 1/.*": No space left on device$' % full)
                files = manifest_files(keep)
                self.assertGreater(len(files), 0)
                self.assertLess(len(files), n_files)
                for x in files:
                    with open(os.path.join(keep, x["path"]), "rb") as f:
                        data = f.read()
                    self.assertEqual((len(data), hashlib.sha256(data).hexdigest()),
                                     (x["size"], x["sha256"]), x["path"])


if __name__ == "__main__":
    unittest.main()
