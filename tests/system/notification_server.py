#!/usr/bin/python3
# A notification server of the tests' own (org.freedesktop.Notifications on the session bus the
# environment names). It keeps what it shows, and every call, in the JSON file STATE, written
# anew at each change: {"shown": {id: summary}, "log": [["notify", id, summary, sender] or
# ["close", id, sender]]}. Ids count up from 1 and are never given twice, as real servers do.
#   notification_server.py STATE
import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

IFACE = "org.freedesktop.Notifications"


class Server(dbus.service.Object):
    def __init__(self, bus, state):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.state = state
        self.next_id = 1
        self.shown = {}
        self.log = []
        self.save()

    def save(self):
        tmp = self.state + ".tmp"
        with open(tmp, "w") as f:
            json.dump({"shown": self.shown, "log": self.log}, f)
        os.replace(tmp, self.state)

    @dbus.service.method(IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ["servidor-de-teste", "tq30", "1", "1.2"]

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u",
                         sender_keyword="sender")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout, sender=None):
        if replaces and str(int(replaces)) in self.shown:
            nid = int(replaces)
        else:
            nid = self.next_id
            self.next_id += 1
        self.shown[str(nid)] = str(summary)
        self.log.append(["notify", nid, str(summary), str(sender)])
        self.save()
        return dbus.UInt32(nid)

    @dbus.service.method(IFACE, in_signature="u", out_signature="", sender_keyword="sender")
    def CloseNotification(self, nid, sender=None):
        self.log.append(["close", int(nid), str(sender)])
        if self.shown.pop(str(int(nid)), None) is not None:
            self.NotificationClosed(nid, dbus.UInt32(3))
        self.save()

    @dbus.service.signal(IFACE, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
server = Server(bus, sys.argv[1])
name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
GLib.MainLoop().run()
