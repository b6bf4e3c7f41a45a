# Reads tq30's windows as a screen reader does, over AT-SPI (run with /usr/bin/python3, which
# has pyatspi): waits for the main window and the alarm, then checks every window's role and
# name and that no control one can use is nameless. Prints what it found; exit 1 on a fault.
#   atspi_read.py APP_NAME ALARM_TEXT TIMEOUT_SECONDS
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
import pyatspi  # noqa: E402
from gi.repository import Atspi  # noqa: E402

# Each property read is a call into tq30's event loop; libatspi gives up on one after 800 ms by
# default, which a loaded machine (or a sanitizer build) exceeds, and the read then raised.
Atspi.set_timeout(30000, 60000)

app_name, alarm_text, timeout = sys.argv[1], sys.argv[2], float(sys.argv[3])
USABLE = {"push button", "check box", "radio button", "combo box", "text", "table", "list",
          "spin button", "slider", "toggle button", "page tab", "password text"}


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == app_name:
            return app
    return None


def windows(app):
    return [app.getChildAtIndex(i) for i in range(app.childCount)]


def nameless(node, path, found, depth=0):
    if depth > 30:
        return
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        states = child.getState()
        if not states.contains(pyatspi.STATE_SHOWING):
            continue
        role = child.getRoleName()
        if role in ("scroll bar", "table cell", "table column header", "table row header"):
            continue
        here = "%s / %s" % (path, role)
        usable = states.contains(pyatspi.STATE_FOCUSABLE) or role in USABLE
        if usable and not (child.name or "").strip():
            found.append(here)
        nameless(child, here + " '" + (child.name or "") + "'", found, depth + 1)


def snapshot(app):
    return [(w.getRoleName(), w.name, w.description) for w in windows(app)]


def faults_of(app, seen):
    faults = []
    by_name = {name: (role, description) for role, name, description in seen}
    if by_name.get("Menu Principal", ("",))[0] != "frame":
        faults.append("no frame 'Menu Principal'")
    role, description = by_name.get("Lembrete", ("", ""))
    if role != "alert":
        faults.append("the alarm is no alert window named 'Lembrete'")
    elif not description.startswith("Lembrete de 01/01/2000 às 08:00: " + alarm_text) or \
            "Ctrl+D" not in description:
        faults.append("the alarm does not say when, its text and Ctrl+D: %r" % description)
    for w in windows(app):
        if w.getRoleName() == "filler" or not (w.name or "").strip():
            faults.append("window without its role or name: %s %r" % (w.getRoleName(), w.name))
        found = []
        nameless(w, "%s '%s'" % (w.getRoleName(), w.name), found)
        faults.extend("nameless control: " + f for f in found)
    return faults


# Until both windows are there and read without a fault, or the time is up: on a loaded
# machine a window may be on the bus before all of it is (an object gone while it is read
# raises), and only the last reading counts.
deadline = time.time() + timeout
app = None
seen = []
faults = ["tq30's windows were not read"]
while time.time() < deadline:
    try:
        app = find_app()
        if app is not None:
            seen = snapshot(app)
            if any(role == "alert" for role, _, _ in seen) and \
                    any(name == "Menu Principal" for _, name, _ in seen):
                faults = faults_of(app, seen)
                if not faults:
                    break
    except Exception as e:  # the tree changed under the reader
        faults = ["reading failed: %s" % e]
    time.sleep(0.5)

if app is None:
    faults.append("no application %r on the accessibility bus" % app_name)
for role, name, description in seen:
    print("window: %s %r %r" % (role, name, description))

for f in faults:
    print("FAULT: " + f)
sys.exit(1 if faults else 0)
