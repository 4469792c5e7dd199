"""skscan end to end on HFS+ volumes of the image builder, everything
recovered and checked with the recovery checker's file-system mode (bytes
and modification times): a Deep Scan of a journaled volume whose primary
header is gone, and a Quick, Deleted Files and Deep Scan of one volume that
must give the same files (those the Deleted Files Scan finds through the
journal)."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

from skscan_out import other_fs

HERE = os.path.dirname(os.path.abspath(__file__))
BUILDER = os.path.join(HERE, "..", "fixtures", "hfsplus")
CHECKER = os.path.join(HERE, "..", "fixtures", "medium", "check_recovery.py")
SKSCAN = os.environ.get("SKSCAN", "")

# Forks of at most eight pieces: a Deleted Files Scan reads no
# extents-overflow records. Dates from 1999 to 2024, compressed files of
# both zlib forms, a hard link, a linked folder and a resource fork.
ENTRIES = [
    {"path": "Documents/readme.txt", "data": "A small text file.\n",
     "dates": {"create": "2023-12-24T18:00:00Z", "modify": "2024-01-02T09:15:00Z",
               "access": "2024-01-20T12:00:00Z"}},
    {"path": "Documents/2009.txt", "data": "written in 2009\n",
     "dates": {"create": "2009-02-13T23:31:30Z", "modify": "2009-02-13T23:31:30Z"}},
    {"path": "Documents/1999.bin", "data": {"pattern": "old", "size": 9000},
     "dates": {"modify": "1999-06-30T12:00:00Z"}},
    {"path": "Documents/fragmented.bin", "data": {"pattern": "fragmented", "size": 70000},
     "fragments": 6},
    {"path": "Documents/forks.dat", "data": "data fork", "rsrc": {"pattern": "resource", "size": 9000}},
    {"path": "Documents/packed.txt", "data": {"repeat": "compressible line\n", "size": 20000},
     "compression": "zlib"},
    {"path": "Documents/packed fork.bin", "data": {"pattern": "packed", "size": 150000},
     "compression": "zlib_rsrc"},
    {"path": "Photos/image.raw", "data": {"pattern": "image", "size": 50000}},
    {"path": "Photos/same image.raw", "type": "hardlink", "target": "Photos/image.raw"},
    {"path": "Backups/2024-01/notes.txt", "data": "kept in a linked folder\n"},
    {"path": "Backups/Latest", "type": "dirlink", "target": "Backups/2024-01"},
]


def build(tmp, name, volume, partition=None, entries=ENTRIES):
    desc = {"volume": dict({"name": "Three Scans", "size": "12M"}, **volume), "entries": entries}
    if partition:
        desc["partition"] = partition
    path = os.path.join(tmp, name + ".desc.json")
    with open(path, "w") as f:
        json.dump(desc, f)
    image = os.path.join(tmp, name + ".img")
    manifest = os.path.join(tmp, name + ".json")
    subprocess.run([sys.executable, os.path.join(BUILDER, "build_image.py"), path, image,
                    "--manifest", manifest], check=True, capture_output=True)
    with open(manifest) as f:
        return image, json.load(f)


def wanted(tmp, man):
    """The live files with their bytes and modification times, also under
    every path of a linked folder."""
    files = []
    for e in man["entries"]:
        if e.get("deleted") or e["type"] not in ("file", "hardlink"):
            continue
        if e.get("role") not in ("user", "link") or "HFS+ Private" in e["path"]:
            continue
        files.append({"path": e["path"], "sha256": e["content"]["sha256"],
                      "mtime": e["dates"]["modify"]})
    for p in ("Backups/2024-01", "Backups/Latest"):
        files.append({"path": p + "/notes.txt",
                      "sha256": [e for e in man["entries"]
                                 if e["path"].endswith("notes.txt")][0]["content"]["sha256"]})
    path = os.path.join(tmp, "want.json")
    with open(path, "w") as f:
        json.dump({"files": files}, f)
    return path, len(files)


def scan(kind, image, out):
    return subprocess.run([SKSCAN, "--" + kind, "--out", out, image], capture_output=True,
                          text=True, timeout=240)


def check(want, *recovered):
    return subprocess.run([sys.executable, CHECKER, "--files", want, *recovered],
                          capture_output=True, text=True)


@unittest.skipUnless(SKSCAN, "SKSCAN names the harness")
class HfsRecoveries(unittest.TestCase):
    def test_deep_scan_of_a_journaled_volume_without_its_primary_header(self):
        for keep_map in (True, False):
            with self.subTest(gpt="kept" if keep_map else "zeroed"), \
                    tempfile.TemporaryDirectory() as tmp:
                image, man = build(tmp, "j", {"journal": True}, {"scheme": "gpt"})
                offset = man["image"]["hfsplus_offset"]
                self.assertEqual(offset, 1 << 20)
                size = os.path.getsize(image)
                with open(image, "r+b") as f:
                    f.seek(offset + 1024)
                    f.write(b"\0" * 512)
                    if not keep_map:
                        f.seek(0)
                        f.write(b"\0" * (34 * 512))
                        f.seek(size - 33 * 512)
                        f.write(b"\0" * (33 * 512))
                out = os.path.join(other_fs(tmp), "out")
                r = scan("deep", image, out)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                want, n = wanted(tmp, man)
                self.assertGreater(n, 8)
                c = check(want, os.path.join(out, "recovered.json"))
                self.assertEqual(c.returncode, 0, c.stdout + c.stderr)

    def test_quick_deleted_and_deep_scans_give_the_same_files(self):
        with tempfile.TemporaryDirectory() as tmp:
            image, man = build(tmp, "three", {"journal": True})
            want, n = wanted(tmp, man)
            self.assertGreater(n, 8)
            manifests = {}
            for kind in ("quick", "deleted", "deep"):
                out = os.path.join(other_fs(tmp), kind)
                r = scan(kind, image, out)
                self.assertEqual(r.returncode, 0, kind + ": " + r.stdout + r.stderr)
                manifests[kind] = os.path.join(out, "recovered.json")
            c = check(want, manifests["quick"], manifests["deep"])
            self.assertEqual(c.returncode, 0, c.stdout + c.stderr)
            # A Deleted Files Scan reads live entries only where the journal
            # still holds them: those it finds are the same files.
            c = check(want, manifests["deleted"], "--found")
            self.assertEqual(c.returncode, 0, c.stdout + c.stderr)
            with open(manifests["deleted"]) as f:
                found = [x for x in json.load(f)["files"] if x["name_source"] == "fs"]
            self.assertGreater(len(found), 6)

    def test_the_users_recovery_settings_reach_the_recovery(self):
        # A leading dot is dropped by default and kept when the user says so.
        entries = [{"path": "Documents/.profile", "data": "dot file\n"},
                   {"path": "Documents/plain.txt", "data": "plain\n"}]
        with tempfile.TemporaryDirectory() as tmp:
            image, _ = build(tmp, "dots", {"name": "Dots", "size": "8M"}, entries=entries)
            for settings, name in (([], "profile"),
                                   (["--set", "Recovery/make_items_visible=0"], ".profile")):
                with self.subTest(name=name):
                    out = os.path.join(other_fs(tmp), name)
                    r = subprocess.run([SKSCAN, "--quick", *settings, "--out", out, image],
                                       capture_output=True, text=True, timeout=240)
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                    docs = os.path.join(out, "Scan 1", "Found Files", "Dots", "Documents")
                    self.assertEqual(sorted(os.listdir(docs)), sorted([name, "plain.txt"]))
                    with open(os.path.join(docs, name)) as f:
                        self.assertEqual(f.read(), "dot file\n")


if __name__ == "__main__":
    unittest.main()
