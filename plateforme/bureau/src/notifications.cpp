#include <libnotify/notify.h>

#include <mutex>

#include "plateforme/bureau/bureau.hpp"

namespace plateforme::bureau {

namespace {

bool lit_le_balisage() {
  GList* capacites = notify_get_server_caps();
  bool trouve = false;
  for (GList* c = capacites; c; c = c->next)
    if (std::string_view(static_cast<const char*>(c->data)) == "body-markup") trouve = true;
  g_list_free_full(capacites, g_free);
  return trouve;
}

}  // namespace

std::optional<std::string> notifier(const std::string& application, std::string_view titre, std::string_view corps) {
  static std::once_flag init;
  std::call_once(init, [&] { notify_init(application.c_str()); });
  const std::string t(titre);
  std::string c(corps);
  if (lit_le_balisage()) {
    gchar* echappe = g_markup_escape_text(c.data(), static_cast<gssize>(c.size()));
    c = echappe;
    g_free(echappe);
  }
  NotifyNotification* n = notify_notification_new(t.c_str(), c.c_str(), nullptr);
  GError* erreur = nullptr;
  const bool montre = notify_notification_show(n, &erreur);
  g_object_unref(n);
  if (montre) return std::nullopt;
  std::string texte = erreur ? erreur->message : "notification impossible";
  if (erreur) g_error_free(erreur);
  return texte;
}

}  // namespace plateforme::bureau
