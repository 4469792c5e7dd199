"""Where the skscan tests put recovered files: on another file system than
the image they scan (the destination rule's own test writes beside it)."""
import atexit
import os
import shutil
import tempfile
import unittest

_made = {}


def other_fs(near):
    """A folder (made once per `near`, removed at exit) on a file system other
    than the one holding `near`; the test is skipped when there is none."""
    if near in _made:
        return _made[near]
    dev = os.stat(near).st_dev
    for root in (os.environ.get("SKSCAN_OUT_ROOT"), "/dev/shm", "/run", "/var/tmp", "/tmp"):
        if not root or not os.path.isdir(root) or not os.access(root, os.W_OK | os.X_OK):
            continue
        if os.stat(root).st_dev == dev:
            continue
        d = tempfile.mkdtemp(prefix="skscan-out-", dir=root)
        atexit.register(shutil.rmtree, d, True)
        _made[near] = d
        return d
    raise unittest.SkipTest("no second file system for the recovered files")
