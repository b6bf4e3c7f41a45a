# Listens on the accessibility bus as a screen reader does (run with /usr/bin/python3, which has
# pyatspi) and reports to the test that started it, one JSON object a line on its output:
#   {"ready": true}                          once its listeners are registered
#   {"event": TYPE, "role": ..., "name": ..., "detail1": N, "detail2": N, "data": TEXT}
#                                            each object:text-changed event, as it comes
#   {"field": NAME, "role": ..., "text": ..., "count": N, "caret": N}
#                                            the answer to a line "read NAME" on its input: that
#                                            control of APP_NAME read through its text interface
# A line "quit" on its input (or its end) stops it.
#   atspi_listen.py APP_NAME
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
import pyatspi  # noqa: E402
from gi.repository import Atspi, GLib  # noqa: E402

Atspi.set_timeout(30000, 60000)
app_name = sys.argv[1]


def say(record):
    sys.stdout.write(json.dumps(record) + "\n")
    sys.stdout.flush()


def on_text_changed(event):
    try:
        role, name = event.source.getRoleName(), event.source.name
    except Exception:  # gone meanwhile
        role = name = None
    data = event.any_data if isinstance(event.any_data, str) else None
    say({"event": event.type, "role": role, "name": name, "detail1": event.detail1,
         "detail2": event.detail2, "data": data})


def find(node, name, depth=0):
    if depth > 30 or node is None:
        return None
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        if child.name == name and child.getRoleName() in ("text", "password text"):
            return child
        found = find(child, name, depth + 1)
        if found is not None:
            return found
    return None


def read(name):
    desktop = pyatspi.Registry.getDesktop(0)
    apps = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
    field = None
    for app in apps:
        if app is not None and app.name == app_name:
            field = find(app, name)
    if field is None:
        say({"field": name, "role": None})
        return
    text = field.queryText()
    say({"field": name, "role": field.getRoleName(), "text": text.getText(0, -1),
         "count": text.characterCount, "caret": text.caretOffset})


def on_input(source, condition):
    line = sys.stdin.readline()
    if not line or line.strip() == "quit":
        pyatspi.Registry.stop()
        return False
    if line.startswith("read "):
        read(line[5:].strip())
    return True


pyatspi.Registry.registerEventListener(on_text_changed, "object:text-changed")
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
GLib.idle_add(lambda: say({"ready": True}) or False)
pyatspi.Registry.start()
