#!/usr/bin/python3
"""A stand-in org.kde.StatusNotifierWatcher for the session bus of a test.

It owns the watcher's name, accepts item registrations like a desktop panel
would, and writes one line per registered item ("REGISTERED <service>") and
per vanished item ("UNREGISTERED <service>") to standard output, so a test
knows when the program's tray item exists.
"""
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

items = []
watches = {}


def say(line):
    print(line, flush=True)


def on_vanished(conn, name):
    if name in items:
        items.remove(name)
        conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                         "StatusNotifierItemUnregistered", GLib.Variant("(s)", (name,)))
        say("UNREGISTERED " + name)
    Gio.bus_unwatch_name(watches.pop(name))


def method_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        # An item may pass an object path instead of a bus name.
        name = sender if service.startswith("/") else service
        if name not in items:
            items.append(name)
            watches[name] = Gio.bus_watch_name_on_connection(
                conn, name, Gio.BusNameWatcherFlags.NONE, None, on_vanished)
            conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                             "StatusNotifierItemRegistered", GLib.Variant("(s)", (name,)))
            say("REGISTERED " + name)
    invocation.return_value(None)


def get_property(conn, sender, path, iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def main():
    loop = GLib.MainLoop()
    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    conn.register_object("/StatusNotifierWatcher", node.interfaces[0], method_call, get_property, None)

    def acquired(*_):
        say("READY")

    def lost(*_):
        say("LOST")
        loop.quit()

    Gio.bus_own_name_on_connection(conn, "org.kde.StatusNotifierWatcher",
                                   Gio.BusNameOwnerFlags.NONE, acquired, lost)
    loop.run()


if __name__ == "__main__":
    sys.exit(main())
