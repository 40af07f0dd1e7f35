#!/usr/bin/python3
"""A bare WebKitGTK view loading a one-line page, with the program's display settings (no DMA-BUF
renderer, no hardware acceleration), that prints "page chargée en N ms" like the program: given to
banc_demarrage.py beside the program, it shows what WebKit's own processes cost before any page of
ours is served, under the same load.

    banc_demarrage.py --lancements 6 bancs/vue_nue.py build/dev/soriel-client/orvel-soriel

Needs the system's python3-gi and gir1.2-webkit2-4.1."""
import os
import time

debut = time.monotonic()
os.environ.setdefault("WEBKIT_DISABLE_DMABUF_RENDERER", "1")

import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2  # noqa: E402

reglages = WebKit2.Settings()
reglages.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
vue = WebKit2.WebView(settings=reglages)


def charge(_vue, etape):
    if etape == WebKit2.LoadEvent.FINISHED:
        print("page chargée en %d ms" % ((time.monotonic() - debut) * 1000), flush=True)


vue.connect("load-changed", charge)
vue.load_html("<!doctype html><p>x</p>", "http://localhost/")
fenetre = Gtk.Window()
fenetre.set_default_size(1200, 800)
fenetre.add(vue)
fenetre.connect("destroy", Gtk.main_quit)
fenetre.show_all()
Gtk.main()
