# Waits for an application on the accessibility bus with a window of the given name, as a screen
# reader finds it in the registry (run with /usr/bin/python3, which has pyatspi). Exit 0 once
# found, 1 when the time is up.
#   atspi_apps.py APP_NAME WINDOW_NAME TIMEOUT_SECONDS
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
import pyatspi  # noqa: E402
from gi.repository import Atspi  # noqa: E402

Atspi.set_timeout(30000, 60000)
app_name, window_name, timeout = sys.argv[1], sys.argv[2], float(sys.argv[3])


def windows():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == app_name:
            return [(w.getRoleName(), w.name) for w in
                    (app.getChildAtIndex(j) for j in range(app.childCount)) if w is not None]
    return None


deadline = time.time() + timeout
found = None
while True:
    try:
        found = windows()
    except Exception as e:  # the tree changed under the reader
        print("reading failed: %s" % e)
    if found is not None and any(name == window_name for _, name in found):
        print("found %s with windows %r" % (app_name, found))
        sys.exit(0)
    if time.time() >= deadline:
        break
    time.sleep(0.5)
print("no %s with a window %r on the accessibility bus (found: %r)" % (app_name, window_name, found))
sys.exit(1)
