#!/usr/bin/python3
"""A user opens File > Learn New File Types, gives Typelore three samples of
a format it does not know, adds the type, and a Deep Scan of an image that
holds a fourth file of that format finds it."""

import json
import os
import random
import subprocess
import sys

import journey

HEADER = bytes([0x8E, 0x53, 0x4B, 0x4C, 0x4F, 0x52, 0x45, 0x0D,
                0x0A, 0x1A, 0x0A, 0x00, 0x01, 0x07, 0x42, 0x99])

ADD_SAMPLE = """
click role="push button" name="^\\+$"
wait  role=text name="^File name:$"
type  role=text name="^File name:$" value={path} how=keys
key   Return
wait  role="table cell" name="^{name}$" timeout=30
"""

LEARN = """
wait  role=dialog name="^License Agreement$" timeout=30
click role="push button" name=^Agree$
wait  role="push button" name="^Start Recovering Files$" state=showing,enabled
menu  "File/Learn New File Types\u2026"
wait  role="push button" name="^Add Type$"
screenshot typelore-page.png
{samples}
wait  role="push button" name="^Add Type$" state=showing,enabled timeout=60
screenshot typelore-learned.png
click role="push button" name="^Add Type$"
wait  role="table cell" name="^SKL Files$"
screenshot typelore-added.png
click role="push button" name=^Back$
wait  role="push button" name="^Start Recovering Files$" state=showing,enabled
click role="push button" name="^Start Recovering Files$"
wait  role=tree name=^Drives$
menu  "File/Add File as Scan Target\u2026"
wait  role=text name="^File name:$"
type  role=text name="^File name:$" value={img} how=keys
key   Return
wait  role="table cell" name="^{img_name}$" timeout=20
click role="table cell" name="^{img_name}$" how=mouse
wait  role="push button" name=^Next$ state=showing,enabled
sleep 1
click role="push button" name=^Next$
wait  role="radio button" name="^Deep Scan$"
click role="radio button" name="^Deep Scan$"
wait  role="push button" name=^Start$ state=showing,enabled
click role="push button" name=^Start$
wait  role="table cell" name="^Reconstructed Files$" timeout=90
click role="table cell" name="^Reconstructed Files$" how=mouse
key   Right
wait  role="table cell" name="^User Defined$"
click role="table cell" name="^User Defined$" how=mouse
key   Right
wait  role="table cell" name="^SKL Files$"
click role="table cell" name="^SKL Files$" how=mouse
key   Right
wait  role="table cell" name="^skl_file.*\\.skl$" timeout=20
screenshot found.png
"""


def sample(seed, size):
    r = random.Random(seed)
    return HEADER + bytes(r.getrandbits(8) for _ in range(size))


def body(j):
    folder = os.path.join(j.work, "samples")
    os.makedirs(folder)
    paths = []
    for i in range(3):
        p = os.path.join(folder, "sample%d.skl" % i)
        with open(p, "wb") as f:
            f.write(sample(11 + i, 20000 + 7000 * i))
        paths.append(p)
    # The fourth file, on an image of its own, at 1 MiB.
    with open(os.path.join(j.work, "fourth.skl"), "wb") as f:
        f.write(sample(91, 30000))
    desc = {"image": {"size": "8M", "fill": "zeros", "seed": 3},
            "samples": [{"name": "fourth.skl", "file": "fourth.skl", "offset": 1 << 20}]}
    desc_path = os.path.join(j.work, "medium.json")
    with open(desc_path, "w") as f:
        json.dump(desc, f)
    img = os.path.join(j.work, "typelore-medium.img")
    j._run([sys.executable, os.path.join(journey.SOURCE, "tests", "fixtures", "medium",
                                         "build_medium.py"),
            desc_path, img, "--manifest", img + ".manifest.json", "--base", j.work])
    steps = "".join(ADD_SAMPLE.format(path=p, name=os.path.basename(p)) for p in paths)
    j.drive(LEARN.replace("{samples}", steps).replace("{img}", img)
            .replace("{img_name}", os.path.basename(img)))


if __name__ == "__main__":
    sys.exit(journey.main(body, "typelore_learns"))
