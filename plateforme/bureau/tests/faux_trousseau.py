#!/usr/bin/python3
# A keyring for tests whose collection is locked and whose unlock prompt nobody ever answers:
# owns org.freedesktop.secrets on the session bus (plain sessions only), answers every search,
# store and removal with a prompt, and completes a prompt only when it is dismissed. Prints
# "pret" once it owns the name, then "prompt <path>" and "dismiss <path>" as they happen.
# With --sans-fin a dismissed prompt never completes either, and SIGUSR1 makes it give the name
# up while it stays connected (its callers' prompts are then never told anything more).
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

RACINE = "/org/freedesktop/secrets"
SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
ITEM = "org.freedesktop.Secret.Item"
PROMPT = "org.freedesktop.Secret.Prompt"
DEFAUT = RACINE + "/collection/login"
ELEMENT = DEFAUT + "/1"

bus = None
invites = []
SANS_FIN = "--sans-fin" in sys.argv[1:]


def dire(*mots):
    print(*mots, flush=True)


class Invite(dbus.service.Object):
    def __init__(self, chemin, resultat):
        super().__init__(bus, chemin)
        self.chemin = chemin
        self.resultat = resultat  # what the prompt would have given, of the type its caller expects

    @dbus.service.method(PROMPT, in_signature="s", out_signature="")
    def Prompt(self, fenetre):
        dire("prompt", self.chemin)  # and nothing more: nobody answers

    @dbus.service.method(PROMPT, in_signature="", out_signature="")
    def Dismiss(self):
        dire("dismiss", self.chemin)
        if not SANS_FIN:
            self.Completed(True, self.resultat)

    @dbus.service.signal(PROMPT, signature="bv")
    def Completed(self, rejete, resultat):
        pass


def nouvelle_invite(resultat):
    chemin = "%s/prompt/p%d" % (RACINE, len(invites) + 1)
    invites.append(Invite(chemin, resultat))
    return dbus.ObjectPath(chemin)


class Service(dbus.service.Object):
    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithme, entree):
        if algorithme != "plain":
            raise dbus.exceptions.DBusException("plain seulement", name="org.freedesktop.DBus.Error.NotSupported")
        return dbus.String("", variant_level=1), dbus.ObjectPath(RACINE + "/session/s1")

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributs):
        return dbus.Array([], signature="o"), dbus.Array([dbus.ObjectPath(ELEMENT)], signature="o")

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objets):
        return dbus.Array([], signature="o"), nouvelle_invite(dbus.Array([], signature="o", variant_level=1))

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, nom):
        return dbus.ObjectPath(DEFAUT)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, nom):
        return self.GetAll(interface)[nom]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"Collections": dbus.Array([dbus.ObjectPath(DEFAUT)], signature="o")}


class Collection(dbus.service.Object):
    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, proprietes, secret, remplacer):
        return dbus.ObjectPath("/"), nouvelle_invite(dbus.ObjectPath("/", variant_level=1))

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, nom):
        return self.GetAll(interface)[nom]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"Locked": True, "Label": "Login", "Items": dbus.Array([dbus.ObjectPath(ELEMENT)], signature="o"),
                "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}


class Element(dbus.service.Object):
    @dbus.service.method(ITEM, in_signature="", out_signature="o")
    def Delete(self):
        return nouvelle_invite(dbus.String("", variant_level=1))

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, nom):
        return self.GetAll(interface)[nom]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"Locked": True, "Label": "session", "Attributes": dbus.Dictionary({}, signature="ss"),
                "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
Service(bus, RACINE)
Collection(bus, DEFAUT)
Collection(bus, RACINE + "/aliases/default")
Element(bus, ELEMENT)
nom = dbus.service.BusName("org.freedesktop.secrets", bus, do_not_queue=True)
dire("pret")


def lacher():
    bus.release_name("org.freedesktop.secrets")
    dire("lache")
    return True


GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, lacher)
GLib.timeout_add_seconds(300, lambda: sys.exit(0))  # never outlives a test run
GLib.MainLoop().run()
