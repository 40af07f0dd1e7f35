#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The desktop services of a Linux session that the program uses beside its window: notifications,
// start with the session (XDG autostart), the user's idle time (XScreenSaver), the protected
// per-user store (Secret Service), opening links with the system's handler, and the launcher
// count (com.canonical.Unity.LauncherEntry). Failures come back as the platform's own text.
namespace plateforme::bureau {

// --- Notifications (org.freedesktop.Notifications through libnotify) ---

// Shows a notification with a title and a body and nothing else, without waiting for the
// server: `fini` gets the error text (none when shown) from the caller's thread-default main
// context once the server answered, each of its two calls bounded by `delai`. The body is
// escaped when the server reads markup in it, so that outside text always shows as typed.
// `application` names the sender.
void notifier(const std::string& application, std::string_view titre, std::string_view corps,
              std::chrono::milliseconds delai, std::function<void(std::optional<std::string>)> fini);

// --- Start with the session ($XDG_CONFIG_HOME/autostart/<identifiant>.desktop) ---

struct EntreeDemarrage {
  std::string identifiant;            // the entry's file name without ".desktop"
  std::string nom;                    // Name=
  std::vector<std::string> commande;  // the program and its arguments, quoted into Exec=
  std::string icone;                  // Icon=: a theme icon name or an absolute path; none if empty
};

// The entry exists, reads, and is not turned off (Hidden=true, X-GNOME-Autostart-enabled=false).
bool demarrage_actif(std::string_view identifiant);
// Writes the entry (creating the folder); the error text, none when done.
std::optional<std::string> activer_demarrage(const EntreeDemarrage& entree);
// Removes the entry; an absent entry is no error.
std::optional<std::string> desactiver_demarrage(std::string_view identifiant);

// The running program's absolute path.
std::string chemin_programme();

// --- Idle time ---

// Milliseconds since the user's last input on the X display of $DISPLAY; none without X or
// without the XScreenSaver extension.
std::optional<std::uint64_t> inactivite_ms();

// --- Protected store (Secret Service through libsecret) ---

// One secret of the user's default keyring, found by its schema and key.
struct CleSecret {
  std::string schema;  // e.g. "org.exemple.Application.Session"
  std::string cle;     // the value of the attribute "cle"
};

// Both answer within `delai`, even when the keyring asks the user to unlock it and nobody
// answers: the operation is then abandoned (nothing written) and the error says so. Operations
// reach the keyring one at a time, in the order asked.
// The stored text, none when there is none; on failure none and *erreur set.
std::optional<std::string> lire_secret(const CleSecret& cle, std::string* erreur, std::chrono::milliseconds delai);
// Stores `texte` under `libelle`, or removes the secret when `texte` is none; the error text.
std::optional<std::string> ecrire_secret(const CleSecret& cle, const std::optional<std::string>& texte,
                                         const std::string& libelle, std::chrono::milliseconds delai);

// --- Links ---

// Hands `uri` to the system's handler of its scheme (browser, mail program) without waiting for
// it and without a shell; the error text when nothing could be started.
std::optional<std::string> ouvrir_uri(const std::string& uri);

// --- Launcher count ---

// Broadcasts the count shown on the program's launcher by docks (shown when above 0). False when
// there is no session bus.
bool signaler_compteur_lanceur(const std::string& identifiant_bureau, std::uint32_t compte);

}  // namespace plateforme::bureau
