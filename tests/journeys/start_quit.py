#!/usr/bin/python3
"""A new user starts Skarvel, agrees to the licence, sees the welcome page
and quits from the application menu (and confirms)."""

import sys

import journey

STEPS = """
wait  role=dialog name="^License Agreement$" timeout=30
click role="push button" name=^Agree$
wait  role=frame name=^Skarvel$
wait  role="push button" name="^Start Recovering Files$" state=showing,enabled
screenshot welcome.png
menu  "Skarvel/Quit Skarvel"
wait  role=alert name=. timeout=10
screenshot quit-asked.png
click role="push button" name=^Quit$
exits code=0
"""


def body(j):
    j.drive(STEPS)


if __name__ == "__main__":
    sys.exit(journey.main(body, "start_quit"))
