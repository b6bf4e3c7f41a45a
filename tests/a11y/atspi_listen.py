# Listens on the accessibility bus as a screen reader does (run with /usr/bin/python3, which has
# pyatspi) and reports to the test that started it, one JSON object a line on its output:
#   {"ready": true}                          once its listeners are registered
#   {"event": TYPE, "role": ..., "name": ..., "detail1": N, "detail2": N, "data": TEXT,
#    "selected": [NAME, ...]}                each event of the TYPEs asked for, as it comes
#                                            ("selected": what the object's Selection interface
#                                            says is selected, read at once as Orca reads a
#                                            combo box's choice; null without the interface)
#   {"field": NAME, "role": ..., "text": ..., "count": N, "caret": N}
#                                            the answer to a line "read NAME" on its input: that
#                                            control of APP_NAME read through its text interface
#   {"focused": NAME, "role": ..., "selected": [...], "interfaces": [...]}
#                                            the answer to a line "focused": the object of
#                                            APP_NAME that has the focus, as a screen reader
#                                            presents it
# A line "quit" on its input (or its end) stops it. Without TYPEs: object:text-changed.
#   atspi_listen.py APP_NAME [TYPE...]
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
import pyatspi  # noqa: E402
from gi.repository import Atspi, GLib  # noqa: E402

Atspi.set_timeout(30000, 60000)
app_name = sys.argv[1]
event_types = sys.argv[2:] or ["object:text-changed"]


def say(record):
    sys.stdout.write(json.dumps(record) + "\n")
    sys.stdout.flush()


def selected(node):
    try:
        selection = node.querySelection()
    except NotImplementedError:
        return None
    names = []
    for i in range(selection.nSelectedChildren):
        child = selection.getSelectedChild(i)
        names.append(child.name if child is not None else None)
    return names


def on_event(event):
    try:
        role, name = event.source.getRoleName(), event.source.name
        chosen = selected(event.source)
    except Exception:  # gone meanwhile
        role = name = chosen = None
    data = event.any_data if isinstance(event.any_data, str) else None
    say({"event": event.type, "role": role, "name": name, "detail1": event.detail1,
         "detail2": event.detail2, "data": data, "selected": chosen})


def apps():
    desktop = pyatspi.Registry.getDesktop(0)
    found = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
    return [app for app in found if app is not None and app.name == app_name]


def find(node, match, depth=0):
    if depth > 30 or node is None:
        return None
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        if match(child):
            return child
        found = find(child, match, depth + 1)
        if found is not None:
            return found
    return None


def read(name):
    field = None
    for app in apps():
        field = field or find(app, lambda c: c.name == name and
                              c.getRoleName() in ("text", "password text"))
    if field is None:
        say({"field": name, "role": None})
        return
    text = field.queryText()
    say({"field": name, "role": field.getRoleName(), "text": text.getText(0, -1),
         "count": text.characterCount, "caret": text.caretOffset})


def read_focused():
    node = None
    for app in apps():
        node = node or find(app, lambda c: c.getState().contains(pyatspi.STATE_FOCUSED))
    if node is None:
        say({"focused": None})
        return
    say({"focused": node.name, "role": node.getRoleName(), "selected": selected(node),
         "interfaces": sorted(pyatspi.utils.listInterfaces(node))})


def on_input(source, condition):
    line = sys.stdin.readline()
    if not line or line.strip() == "quit":
        pyatspi.Registry.stop()
        return False
    if line.startswith("read "):
        read(line[5:].strip())
    elif line.strip() == "focused":
        read_focused()
    return True


for event_type in event_types:
    pyatspi.Registry.registerEventListener(on_event, event_type)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
GLib.idle_add(lambda: say({"ready": True}) or False)
pyatspi.Registry.start()
