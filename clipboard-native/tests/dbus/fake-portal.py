#!/usr/bin/python3
"""A stand-in for the desktop portal on the session bus.

fake-portal.py READY [--global-shortcuts=N] [--remote-desktop=N] [--int32] [--silent]

Owns org.freedesktop.portal.Desktop and answers org.freedesktop.DBus.Properties.Get
for "version" on /org/freedesktop/portal/desktop. An interface given a number
answers it as a uint32 (an int32 with --int32); any other interface fails with
UnknownInterface, as a portal without that backend does. With --silent no call
is ever answered. READY appears once the name is owned.
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACES = {
    "--global-shortcuts": "org.freedesktop.portal.GlobalShortcuts",
    "--remote-desktop": "org.freedesktop.portal.RemoteDesktop",
}


class UnknownInterface(dbus.exceptions.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.UnknownInterface"


class Portal(dbus.service.Object):
    def __init__(self, bus, versions, int32, silent):
        super().__init__(bus, PATH)
        self.versions = versions
        self.int32 = int32
        self.silent = silent
        self.held = []

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v",
                         async_callbacks=("reply", "error"))
    def Get(self, interface, prop, reply, error):
        if self.silent:
            # Kept, so the caller sees no error either: only its own timeout.
            self.held.append((reply, error))
            return
        if interface not in self.versions or prop != "version":
            error(UnknownInterface(f"No such interface {interface}"))
            return
        n = self.versions[interface]
        reply(dbus.Int32(n) if self.int32 else dbus.UInt32(n))


def main():
    ready = sys.argv[1]
    versions = {}
    int32 = False
    silent = False
    for arg in sys.argv[2:]:
        if arg == "--int32":
            int32 = True
        elif arg == "--silent":
            silent = True
        else:
            key, _, value = arg.partition("=")
            versions[INTERFACES[key]] = int(value)
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    portal = Portal(bus, versions, int32, silent)
    open(ready, "w").close()
    GLib.MainLoop().run()
    del name, portal


if __name__ == "__main__":
    main()
