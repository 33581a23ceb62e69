#!/usr/bin/python3
# The sites windows as a screen reader meets them, over AT-SPI: each is a
# frame named by its title, as the main window is, not a filler. Run inside
# its own D-Bus session and X server (the ctest entry starts both):
#   sites_windows.py <path of the SitesWindowsShown program>
import os
import subprocess
import sys
import time

import pyatspi

WANTED = {"站点总览", "站点设备 - Fine (nw/fine)"}

env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
shown = subprocess.Popen([sys.argv[1]], stdout=subprocess.PIPE, env=env, text=True)
try:
    if shown.stdout.readline().strip() != "ready":
        sys.exit("the windows were never shown")
    name = os.path.basename(sys.argv[1])
    # The program registers with the accessibility bus as it starts; its
    # windows are listed once the registry has heard of them.
    windows = {}
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and set(windows) != WANTED:
        windows = {}
        for application in pyatspi.Registry.getDesktop(0):
            if application is not None and application.name == name:
                windows = {w.name: w.getRoleName() for w in application if w is not None}
        if set(windows) != WANTED:
            time.sleep(0.2)
    print(windows)
    if set(windows) != WANTED:
        sys.exit("windows over AT-SPI: %r" % windows)
    wrong = {n: r for n, r in windows.items() if r not in ("frame", "dialog")}
    if wrong:
        sys.exit("not windows to assistive technology: %r" % wrong)
finally:
    shown.kill()
    shown.wait()
