#!/usr/bin/python3
# A notification server for tests: owns org.freedesktop.Notifications on the session bus,
# advertises the capabilities given as second argument (comma separated) and writes each
# notification it receives as one JSON line to the file given as first argument. With the
# capability "muet" it never answers a notification.
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = "org.freedesktop.Notifications"
journal = sys.argv[1]
capacites = [c for c in (sys.argv[2] if len(sys.argv) > 2 else "").split(",") if c]


class Serveur(dbus.service.Object):
    @dbus.service.method(INTERFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return capacites

    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u",
                         async_callbacks=("repondre", "echouer"))
    def Notify(self, application, remplace, icone, titre, corps, actions, indices, delai, repondre, echouer):
        if "muet" in capacites:
            return  # never answers
        with open(journal, "a", encoding="utf-8") as f:
            f.write(json.dumps({"application": str(application), "titre": str(titre), "corps": str(corps),
                                "icone": str(icone), "actions": [str(a) for a in actions]},
                               ensure_ascii=False) + "\n")
        repondre(1)

    @dbus.service.method(INTERFACE, in_signature="u", out_signature="")
    def CloseNotification(self, identifiant):
        pass

    @dbus.service.method(INTERFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("faux", "essai", "1", "1.2")


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
nom = dbus.service.BusName(INTERFACE, bus, do_not_queue=True)
Serveur(bus, "/org/freedesktop/Notifications")
print("pret", flush=True)
GLib.MainLoop().run()
