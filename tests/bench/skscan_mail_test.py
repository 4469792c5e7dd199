"""skscan end to end with the mail, SQLite and document modules: KT media
holding messages (property lists by plistlib), databases made by the sqlite3
command and a QuickCeph file, a Deep Scan through the engine with settings
given by --set, the recovery manifest checked by the recovery checker, and
every recovered database opened by sqlite3 and checked for integrity."""
import json
import os
import plistlib
import struct
import subprocess
import sys
import tempfile
import unittest

from skscan_test import MEDIUM, SKSCAN, build, skscan

from skscan_out import other_fs


def message(subject, body):
    return ("Received: from mx.example.org by mail.example.org\n"
            "Date: Mon, 4 Jan 2010 10:00:00 +0000\nFrom: ann@example.org\n"
            "To: bob@example.org\nSubject: %s\nMessage-Id: <1@example.org>\n\n%s"
            % (subject, body)).encode()


def emlx(subject, body):
    text = message(subject, body)
    plist = plistlib.dumps({"subject": subject, "flags": 8590195713}, fmt=plistlib.FMT_XML)
    return b"%d       \n" % len(text) + text + plist


def sqlite(path, sql):
    subprocess.run(["sqlite3", path, "PRAGMA page_size=4096; " + sql], check=True)


def quickceph(fields):
    head = bytearray(1024)
    text = "\r".join(fields).encode()
    head[:len(text)] = text
    return bytes(head) + b"\x22" * 5000


@unittest.skipUnless(SKSCAN, "SKSCAN names the harness")
class MailDocs(unittest.TestCase):
    def test_messages_databases_and_documents_come_back(self):
        with tempfile.TemporaryDirectory() as tmp:
            def put(name, data):
                with open(os.path.join(tmp, name), "wb") as f:
                    f.write(data)
            put("m.emlx", emlx("Report", "See attached.\n"))
            put("hello.eml", message("Hello  ", "Dear Bob,\n"))
            sqlite(os.path.join(tmp, "g.db"), "CREATE TABLE t(a, b); INSERT INTO t VALUES (1, 'x');")
            sqlite(os.path.join(tmp, "q.db"), "CREATE TABLE z_primarykey(z_name); INSERT INTO "
                   "z_primarykey VALUES ('QBCCInfo'), ('vehicles');")
            sqlite(os.path.join(tmp, "a.db"), "CREATE TABLE ZABCDRECORD(Z_PK INTEGER PRIMARY KEY); "
                   "CREATE TABLE ZABCDCONTACTINDEX(Z_PK INTEGER PRIMARY KEY);")
            fields = ["f"] * 12
            fields[0], fields[9] = "Smith", "qcp"
            put("s.qcp", quickceph(fields))
            mib = 1 << 20
            image, built = build(tmp, {
                "image": {"size": "16M", "fill": "zeros"},
                "samples": [
                    {"name": "m.emlx", "file": "m.emlx", "offset": mib, "recovered_name": "00001"},
                    {"name": "hello.eml", "file": "hello.eml", "offset": 2 * mib,
                     "recovered_name": "Hello"},
                    {"name": "g.db", "file": "g.db", "offset": 3 * mib, "recovered_name": "SQL00001"},
                    {"name": "q.qb2011", "file": "q.db", "offset": 4 * mib,
                     "recovered_name": "QB00001"},
                    {"name": "a.abcddb", "file": "a.db", "offset": 5 * mib,
                     "recovered_name": "AddressBook-v22-00001"},
                    {"name": "s.qcp", "file": "s.qcp", "offset": 6 * mib, "recovered_name": "Smith"},
                    # The second message of that subject is made unique on disk.
                    {"name": "end.eml", "file": "hello.eml", "offset": 7 * mib,
                     "recovered_name": "Hello-01"}]})
            out = os.path.join(other_fs(tmp), "out")
            r = skscan("--deep", "--set", "Scanning/keep_bad_files=1",
                       "--set", "File Modules/Documents/QuickCeph/QC2000.qc/enabled=1",
                       "--out", out, "--manifest", built, image)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            step = {"class": "complete", "length": mib}
            expect = os.path.join(tmp, "expect.json")
            with open(expect, "w") as f:
                json.dump({"samples": {"m.emlx": "intact", "hello.eml": "intact", "g.db": step,
                                       "q.qb2011": step, "a.abcddb": step, "s.qcp": step,
                                       "end.eml": "intact"},
                           "unmatched_max": 0}, f)
            c = subprocess.run([sys.executable, os.path.join(MEDIUM, "check_recovery.py"), built,
                                os.path.join(out, "recovered.json"), expect, "--image", image],
                               capture_output=True, text=True)
            self.assertEqual(c.returncode, 0, c.stdout + c.stderr)
            with open(os.path.join(out, "recovered.json")) as f:
                files = json.load(f)["files"]
            dbs = [x for x in files if x["path"].endswith((".db", ".qb2011", ".abcddb"))]
            self.assertEqual(len(dbs), 3)
            for x in dbs:
                p = os.path.join(out, x["path"])
                v = subprocess.run(["sqlite3", "-readonly", p, "PRAGMA integrity_check;"],
                                   capture_output=True, text=True)
                self.assertEqual((v.returncode, v.stdout.strip()), (0, "ok"), x["path"])


if __name__ == "__main__":
    unittest.main()
