#!/usr/bin/python3
"""Recovery by the results step's Recover… button: an HFS+ image with live
and deleted files is added as a scan target, Deep Scanned, its folders
opened, a folder marked and recovered into a chosen folder; every file,
deleted ones included, comes back byte for byte."""

import sys

import journey
import steps


def body(j):
    files = steps.sample_files()
    image = j.hfs_image("disk.img", files)
    dest = j.dest_dir()
    j.drive(steps.START + steps.ADD_AND_DEEP_SCAN + steps.OPEN_DOCS + """
click role="table cell" name="^Docs$" how=mouse
menu  "Edit/Mark Selected Files"
wait  role="push button" name="^Recover…$" state=showing,enabled
screenshot marked.png
click role="push button" name="^Recover…$"
""" + steps.CHOOSE_DESTINATION + steps.QUIT, image=image, dest=dest,
            count=len(files))
    j.expect_recovered(dest, files)


if __name__ == "__main__":
    sys.exit(journey.main(body, "recover_button"))
