/*
 * Broadcasts a launcher's badge count as a D-Bus signal on the session bus. Signals get no reply,
 * so a true result does not mean that a dock showed the number.
 */
#include <gio/gio.h>

#include "plateforme/bureau/bureau.hpp"

namespace plateforme::bureau {

bool signaler_compteur_lanceur(const std::string& identifiant_bureau, std::uint32_t compte) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariantBuilder proprietes;
  g_variant_builder_init(&proprietes, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&proprietes, "{sv}", "count", g_variant_new_int64(compte));
  // Zero is sent too, with count-visible false, so that a dock can hide the badge.
  g_variant_builder_add(&proprietes, "{sv}", "count-visible", g_variant_new_boolean(compte > 0));
  const std::string application = "application://" + identifiant_bureau + ".desktop";
  // Docks listen on any path; one of the program's own, as other senders do.
  const std::string chemin = "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(application.c_str()));
  const bool envoye = g_dbus_connection_emit_signal(
      bus, nullptr, chemin.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
      g_variant_new("(sa{sv})", application.c_str(), &proprietes), nullptr);
  // Emitting only queues the message; the flush pushes it out even if the process ends soon.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return envoye;
}

}  // namespace plateforme::bureau
