#!/usr/bin/python3
"""The desktop's session-bus peers for the window test.

serve DIR   owns org.kde.StatusNotifierWatcher and org.freedesktop.Notifications:
            each registered tray item is appended to DIR/items ("NAME PATH"),
            each notification to DIR/notifications (one JSON object a line:
            app, summary, body and the desktop-entry hint).
tray DIR    prints the first registered item as JSON: its Title, its ToolTip
            when it has one, and the top-level menu items read over
            com.canonical.dbusmenu (id, label, toggle type and state).
click DIR N...  sends a "clicked" event to the Nth top-level menu items (from 0),
            one after another; a click the program no longer answers (it is
            quitting) is not an error.
"""
import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
NOTIFICATIONS = "org.freedesktop.Notifications"
PROPERTIES = "org.freedesktop.DBus.Properties"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def append(path, line):
    with open(path, "a", encoding="utf-8") as f:
        f.write(line + "\n")


class Watcher(dbus.service.Object):
    def __init__(self, bus, folder):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.folder = folder
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item names either its object path (then the caller's bus name
        # holds it) or a bus name with the usual path.
        if service.startswith("/"):
            name, path = sender, service
        else:
            name, path = service, "/StatusNotifierItem"
        self.items.append(name + path)
        append(os.path.join(self.folder, "items"), f"{name} {path}")
        self.StatusNotifierItemRegistered(name + path)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties()


class Notifications(dbus.service.Object):
    def __init__(self, bus, folder):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.folder = folder
        self.last = 0

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body", "body-markup"]

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.last += 1
        append(os.path.join(self.folder, "notifications"),
               json.dumps({"app": str(app), "summary": str(summary), "body": str(body),
                           "desktop_entry": str(hints.get("desktop-entry", ""))}, ensure_ascii=False))
        return self.last

    @dbus.service.method(NOTIFICATIONS, in_signature="u", out_signature="")
    def CloseNotification(self, id_):
        self.NotificationClosed(id_, 3)

    @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("xrn-test", "corvanth", "1", "1.2")

    @dbus.service.signal(NOTIFICATIONS, signature="uu")
    def NotificationClosed(self, id_, reason):
        pass

    @dbus.service.signal(NOTIFICATIONS, signature="us")
    def ActionInvoked(self, id_, key):
        pass


def serve(folder):
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    # The objects must exist before the names are taken: a client may call
    # as soon as it sees the owner.
    keep = [Watcher(bus, folder), Notifications(bus, folder)]
    names = [dbus.service.BusName(n, bus, do_not_queue=True) for n in (WATCHER, NOTIFICATIONS)]
    append(os.path.join(folder, "ready"), "ready")
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del keep, names


def first_item(folder):
    with open(os.path.join(folder, "items"), encoding="utf-8") as f:
        name, path = f.readline().split()
    bus = dbus.SessionBus()
    return bus, bus.get_object(name, path, introspect=False), name


def menu_items(bus, item, name):
    menu_path = item.Get(ITEM, "Menu", dbus_interface=PROPERTIES)
    menu = dbus.Interface(bus.get_object(name, menu_path, introspect=False), MENU)
    _, layout = menu.GetLayout(0, 1, dbus.Array([], signature="s"))
    items = []
    for child in layout[2]:
        cid, props, _ = child
        if props.get("type") == "separator" or not props.get("visible", True):
            continue
        items.append({"id": int(cid), "label": str(props.get("label", "")),
                      "toggle": str(props.get("toggle-type", "")), "state": int(props.get("toggle-state", -1))})
    return menu, items


def tray(folder):
    bus, item, name = first_item(folder)
    out = {"title": str(item.Get(ITEM, "Title", dbus_interface=PROPERTIES))}
    try:
        out["tooltip"] = [str(x) for x in item.Get(ITEM, "ToolTip", dbus_interface=PROPERTIES)]
    except dbus.DBusException:
        out["tooltip"] = None
    _, out["items"] = menu_items(bus, item, name)
    print(json.dumps(out, ensure_ascii=False))


def click(folder, indexes):
    bus, item, name = first_item(folder)
    menu, items = menu_items(bus, item, name)
    for i in indexes:
        try:
            menu.Event(items[i]["id"], "clicked", dbus.Int32(0), dbus.UInt32(0), signature="isvu")
        except dbus.DBusException as e:
            print(f"click {i}: {e.get_dbus_name()}", file=sys.stderr)


def main():
    command, folder = sys.argv[1], sys.argv[2]
    if command == "serve":
        serve(folder)
    elif command == "tray":
        tray(folder)
    elif command == "click":
        click(folder, [int(x) for x in sys.argv[3:]])
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    main()
