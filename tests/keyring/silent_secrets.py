#!/usr/bin/python3
# A Secret Service that never answers, on the bus given as the first argument.
#   own:   takes the name org.freedesktop.secrets, prints "ready", and then reads no message
#          (every call to it waits) until its standard input closes or it is stopped.
#   never: what the bus starts for the name (no argument; the bus in DBUS_STARTER_ADDRESS): it
#          connects but never takes the name, so the start waits; it ends when the bus goes.
import os
import sys

import dbus
import dbus.bus
import dbus.mainloop.glib
from gi.repository import GLib

NAME = "org.freedesktop.secrets"

if len(sys.argv) > 2 and sys.argv[2] == "own":
    bus = dbus.bus.BusConnection(sys.argv[1])
    bus.request_name(NAME)
    print("ready", flush=True)
    sys.stdin.read()
else:
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(os.environ["DBUS_STARTER_ADDRESS"])
    bus.set_exit_on_disconnect(True)
    GLib.MainLoop().run()
