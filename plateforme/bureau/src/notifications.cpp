/*
 * Shows a desktop notification over D-Bus without blocking the caller, as a chain of callbacks:
 * get the session bus, read the server's capabilities, send the notification, take its reply. One
 * heap object carries the texts, the bus reference and the completion callback from step to step.
 * Each step either starts the next one or ends the chain with an error text. The callbacks run
 * from the GLib main loop, so no result arrives unless the program runs it.
 */
#include <gio/gio.h>
#include <unistd.h>

#include "plateforme/bureau/bureau.hpp"

namespace plateforme::bureau {

namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* CHEMIN = "/org/freedesktop/Notifications";

// One notification on its way: the server is asked whether it reads markup in bodies, then
// given the notification; each call is bounded and nothing waits for it.
struct Envoi {
  std::string application, titre, corps;
  int delai_ms;
  std::function<void(std::optional<std::string>)> fini;
  GDBusConnection* bus = nullptr;

  ~Envoi() {
    if (bus) g_object_unref(bus);
  }

  // Frees the object it is called on, so each step returns right after calling it and touches no
  // member again.
  void terminer(std::optional<std::string> erreur) {
    fini(std::move(erreur));
    delete this;
  }

  // Takes ownership of the error and frees it. The delay is shown in whole seconds: 1000 ms gives
  // "1 s", and so does 1500.
  std::string texte(GError* e) const {
    std::string t;
    if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
      t = "le service de notifications n'a pas répondu en " + std::to_string(delai_ms / 1000) + " s";
    else
      t = e ? e->message : "notification impossible";
    if (e) g_error_free(e);
    return t;
  }

  static void bus_obtenu(GObject*, GAsyncResult* resultat, gpointer data) {
    auto* envoi = static_cast<Envoi*>(data);
    GError* e = nullptr;
    envoi->bus = g_bus_get_finish(resultat, &e);
    if (!envoi->bus) return envoi->terminer(envoi->texte(e));
    // The delay applies to this call and again to Notify, so a slow server can take nearly twice
    // as long in total.
    g_dbus_connection_call(envoi->bus, SERVICE, CHEMIN, SERVICE, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                           G_DBUS_CALL_FLAGS_NONE, envoi->delai_ms, nullptr, &Envoi::capacites_lues, envoi);
  }

  static void capacites_lues(GObject* source, GAsyncResult* resultat, gpointer data) {
    auto* envoi = static_cast<Envoi*>(data);
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), resultat, &e);
    if (!r) return envoi->terminer(envoi->texte(e));
    bool balisage = false;
    GVariantIter* capacites = nullptr;
    const gchar* c = nullptr;
    g_variant_get(r, "(as)", &capacites);
    // "&s" borrows each string from the reply, so c is not freed and the reply must outlive the
    // loop.
    while (g_variant_iter_loop(capacites, "&s", &c))
      if (std::string_view(c) == "body-markup") balisage = true;
    g_variant_iter_free(capacites);
    g_variant_unref(r);
    // Outside text always shows as typed.
    if (balisage) {
      gchar* echappe = g_markup_escape_text(envoi->corps.data(), static_cast<gssize>(envoi->corps.size()));
      envoi->corps = echappe;
      g_free(echappe);
    }
    GVariantBuilder indices;
    g_variant_builder_init(&indices, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&indices, "{sv}", "sender-pid", g_variant_new_int64(getpid()));
    // Id 0 replaces no earlier notification, the null builder stands for an empty action list, and
    // -1 leaves the display time to the server.
    g_dbus_connection_call(envoi->bus, SERVICE, CHEMIN, SERVICE, "Notify",
                           g_variant_new("(susssasa{sv}i)", envoi->application.c_str(), 0u, "", envoi->titre.c_str(),
                                         envoi->corps.c_str(), nullptr, &indices, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, envoi->delai_ms, nullptr, &Envoi::montree,
                           envoi);
  }

  static void montree(GObject* source, GAsyncResult* resultat, gpointer data) {
    auto* envoi = static_cast<Envoi*>(data);
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), resultat, &e);
    if (!r) return envoi->terminer(envoi->texte(e));
    g_variant_unref(r);
    envoi->terminer(std::nullopt);
  }
};

}  // namespace

void notifier(const std::string& application, std::string_view titre, std::string_view corps,
              std::chrono::milliseconds delai, std::function<void(std::optional<std::string>)> fini) {
  auto* envoi = new Envoi{application, std::string(titre), std::string(corps), static_cast<int>(delai.count()),
                          std::move(fini)};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, &Envoi::bus_obtenu, envoi);
}

}  // namespace plateforme::bureau
