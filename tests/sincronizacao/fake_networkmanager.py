#!/usr/bin/python3
# A stand-in for NetworkManager on a private bus given as the first argument: it says the
# network reaches the internet, and takes a new state number from each line on standard input
# (20: no network, 70: connected), announced as NetworkManager announces it. Prints "ready"
# once its name is on the bus, and "ok" after each change.
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NM = "org.freedesktop.NetworkManager"

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])


class NetworkManager(dbus.service.Object):
    def __init__(self):
        super().__init__(bus, "/org/freedesktop/NetworkManager")
        self.props = {
            "State": dbus.UInt32(70),
            "Connectivity": dbus.UInt32(4),
            "PrimaryConnection": dbus.ObjectPath("/"),
            "Metered": dbus.UInt32(4),
        }

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.props[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(self.props, signature="sv")

    @dbus.service.signal(dbus.PROPERTIES_IFACE, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    @dbus.service.signal(NM, signature="u")
    def StateChanged(self, state):
        pass

    def set_state(self, state):
        self.props["State"] = dbus.UInt32(state)
        self.PropertiesChanged(NM, dbus.Dictionary({"State": dbus.UInt32(state)}, signature="sv"),
                               dbus.Array([], signature="s"))
        self.StateChanged(dbus.UInt32(state))


manager = NetworkManager()
name = dbus.service.BusName(NM, bus)
loop = GLib.MainLoop()


def on_input(source, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    manager.set_state(int(line))
    print("ok", flush=True)
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
print("ready", flush=True)
loop.run()
