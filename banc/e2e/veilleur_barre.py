#!/usr/bin/python3
"""A stand-in tray host for tests: owns org.kde.StatusNotifierWatcher on the session bus and
prints each registered item's service name on a line of its own, then keeps serving."""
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
  </interface>
</node>"""

items = []


def appel(connexion, expediteur, chemin, interface, methode, parametres, invocation):
    if methode == "RegisterStatusNotifierItem":
        service = parametres.unpack()[0]
        items.append(service)
        print(service, flush=True)
    invocation.return_value(None)


def propriete(connexion, expediteur, chemin, interface, nom):
    if nom == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if nom == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def acquis(connexion, nom):
    print("pret", flush=True)


def perdu(connexion, nom):
    sys.exit(1)


def main():
    noeud = Gio.DBusNodeInfo.new_for_xml(XML)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.register_object("/StatusNotifierWatcher", noeud.interfaces[0], appel, propriete, None)
    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, acquis, perdu)
    GLib.timeout_add_seconds(300, lambda: sys.exit(0))  # never outlives a test run
    GLib.MainLoop().run()


main()
