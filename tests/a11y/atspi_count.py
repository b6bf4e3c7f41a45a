# Counts what a program sends on the accessibility bus, as a screen reader hears it (run with
# /usr/bin/python3, which has pyatspi). Prints {"ready": true} once its listeners are registered,
# then, SECONDS after the first alarm window (role alert) came up, TIMEOUT seconds after its own
# start or on a line "quit" on its input, one JSON object: the events by type from its start on
# (until SECONDS after that alarm), their total, those whose text (inserted, or the name or
# description changed) contains WORDS, and the alert windows of APP_NAME as they read then.
# --roles also counts them by the role of their object (slow: a call each).
#   atspi_count.py APP_NAME SECONDS TIMEOUT WORDS [--roles]
import collections
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
import pyatspi  # noqa: E402
from gi.repository import Atspi, GLib  # noqa: E402

Atspi.set_timeout(30000, 60000)
app_name, words = sys.argv[1], sys.argv[4]
seconds, timeout = float(sys.argv[2]), float(sys.argv[3])
with_roles = "--roles" in sys.argv[5:]
counts = collections.Counter()
roles = collections.Counter()
carried = []
first_alarm = None
started = time.time()


def say(record):
    sys.stdout.write(json.dumps(record, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def on_event(event):
    global first_alarm
    now = time.time()
    if first_alarm is None and (event.type.startswith("window:") or
                                event.type.startswith("object:state-changed:showing")):
        # Only the role is read, and only until the first alarm is up.
        try:
            if event.source.getRoleName() == "alert":
                first_alarm = now
        except Exception:
            pass
    if first_alarm is not None and now - first_alarm > seconds:
        return
    counts[event.type] += 1
    if with_roles:
        try:
            roles["%s %s" % (event.type, event.source.getRoleName())] += 1
        except Exception:
            roles["%s ?" % event.type] += 1
    data = event.any_data if isinstance(event.any_data, str) else ""
    # Qt's bridge sends a changed name or description as a reference to its object: a screen
    # reader reads the new text from there, and so does this.
    try:
        if event.type == "object:property-change:accessible-name":
            data = event.source.name or ""
        elif event.type == "object:property-change:accessible-description":
            data = event.source.description or ""
    except Exception:
        pass
    if words in data:
        carried.append({"event": event.type, "data": data})


def alarms():
    """The alarm windows of APP_NAME as they read now: [name, description] each."""
    found = []
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is None or app.name != app_name:
                continue
            for j in range(app.childCount):
                w = app.getChildAtIndex(j)
                if w is not None and w.getRoleName() == "alert":
                    found.append([w.name, w.description])
    except Exception as e:  # the tree changed under the reader
        found.append(["reading failed", str(e)])
    return found


def finish():
    say({"counts": dict(counts), "total": sum(counts.values()), "carried": carried,
         "roles": dict(roles), "alarms": alarms(),
         "alarm_after": None if first_alarm is None else round(first_alarm - started, 1)})
    pyatspi.Registry.stop()
    return False


def tick():
    if first_alarm is not None and time.time() - first_alarm > seconds:
        return finish()
    if time.time() - started > timeout:
        return finish()
    return True


def on_input(source, condition):
    line = sys.stdin.readline()
    if not line or line.strip() == "quit":
        return finish()
    return True


for kind in ("object", "window", "focus", "document"):
    pyatspi.Registry.registerEventListener(on_event, kind)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
GLib.timeout_add(200, tick)
GLib.idle_add(lambda: say({"ready": True}) or False)
pyatspi.Registry.start()
