/*
 * Implements the page's desktop commands and the checks they rely on. enregistrer_commandes_bureau
 * puts one lambda per command in the registry; each reads its arguments, calls the platform layer
 * and turns the result into a pont::Reponse. Quick commands answer directly, the notification
 * answers later from a callback, and the two session commands run on the runtime's blocking
 * workers. The lambdas that use `app` hold it by reference, so it must outlive the registry.
 */
#include "bureau/commandes_bureau.hpp"

#include "application.hpp"
#include "bureau/bureau.hpp"
#include "bureau/contexte.hpp"
#include "fichiers/noms.hpp"
#include "fichiers/reception.hpp"
#include "fichiers/telechargements.hpp"
#include "plateforme/bureau/bureau.hpp"
#include "soriel_commun/utf8.hpp"

namespace soriel::bureau {

namespace pb = plateforme::bureau;
namespace utf8 = commun::utf8;

namespace {

inline constexpr std::size_t ADRESSE_OCTETS_MAX = 2048;
inline constexpr std::size_t NOM_ENREGISTREMENT_MAX = 100;  // characters, before trimming

// Shared by lire_session and ecrire_session: both must use the same key for a written session to
// be found again.
const pb::CleSecret CLE_SESSION{std::string(IDENTIFIANT) + ".Session", "session"};
inline constexpr std::string_view LIBELLE_SESSION = "Orvel Soriel — session";

// Takes decoded code points, not bytes. Everything below 0x21 covers the space and the C0
// controls, 0x7F to 0x9F covers DEL and the C1 controls, and the rest are the double quote and
// Unicode blanks or line separators.
bool caractere_refuse(char32_t c) {
  return c < 0x21 || (c >= 0x7F && c <= 0x9F) || c == '"' || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

pont::Reponse json_ou_nul(const std::optional<std::string>& texte) {
  return texte ? pont::Reponse::json(pont::Json(*texte)) : pont::Reponse::nul();
}

// Folds "no shell" and "no window" into one null, so callers need a single test.
plateforme::coquille::Shell* fenetre(Application& app) {
  auto* c = app.bureau.coquille;
  return c && c->has_window() ? c : nullptr;
}

}  // namespace

bool adresse_ouvrable(std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://") && !url.starts_with("mailto:")) return false;
  if (url.size() > ADRESSE_OCTETS_MAX) return false;
  for (std::size_t i = 0; i < url.size();) {
    const auto c = utf8::lire(url, i);
    if (!c.valide || caractere_refuse(c.point)) return false;
    // Moves by whole characters, so the continuation bytes of a multi-byte character are never
    // judged alone.
    i += c.longueur;
  }
  return true;
}

std::string infobulle_barre(std::uint32_t nombre) {
  const std::string nom(NOM_PRODUIT);
  if (nombre == 0) return nom;
  if (nombre == 1) return nom + " — 1 non lu";
  return nom + " — " + std::to_string(nombre) + " non lus";
}

std::optional<plateforme::coquille::Picture> image_badge(std::uint32_t nombre,
                                                          const std::optional<std::vector<std::uint8_t>>& octets,
                                                          std::optional<std::uint32_t> cote) {
  if (nombre == 0 || !octets || !cote) return std::nullopt;
  // 4 × side × side, without overflowing for any side the page may send.
  const std::uint64_t c = *cote;
  // The range is tested before the product is formed. The largest side gives 4 × 65535 × 65535 =
  // 17179344900, too big for 32 bits but not for 64; a side of 32 needs exactly 4096 bytes.
  if (c == 0 || c > 65535 || octets->size() != 4 * c * c) return std::nullopt;
  return plateforme::coquille::Picture{static_cast<int>(c), static_cast<int>(c), *octets};
}

std::string nom_enregistrement(std::string_view nom) {
  const std::string nettoye = fichiers::nettoyer_nom_fichier_limite(nom, NOM_ENREGISTREMENT_MAX);
  // `n` is a view into `nettoye`, which must stay alive until the return. Blanks go before dots,
  // so that a dot behind a leading space is found too: " .notes" becomes "notes".
  std::string_view n = utf8::rogner_blancs(nettoye);
  while (n.starts_with('.')) n.remove_prefix(1);
  // A name made of dots alone is empty by now and takes the default.
  if (n.empty()) n = fichiers::NOM_FICHIER_PAR_DEFAUT;
  return fichiers::nom_numerote(fichiers::decouper_nom(n), 1);
}

Resultat<std::string> enregistrer_fichier(std::string_view nom, std::string_view contenu) {
  auto dossier = fichiers::dossier_telechargements();
  if (!dossier) return Erreur{dossier.erreur()};
  // Through a temporary file, and never over an existing one: a file of the same name gets the
  // next numbered name, as downloads do.
  auto reception = fichiers::Reception::ouvrir(*dossier);
  if (!reception) return Erreur{reception.erreur()};
  // All the content is written before placer gives the file its final name, so a failed write
  // leaves no partial file under that name.
  if (!(*reception)->ecrire(contenu)) return Erreur{(*reception)->erreur()};
  auto chemin = (*reception)->placer(nom_enregistrement(nom));
  if (!chemin) return Erreur{chemin.erreur()};
  // The path goes into a JSON answer, hence the pass through utf8::reparer; use this text for
  // display rather than to reopen the file.
  return utf8::reparer(*chemin);
}

void enregistrer_commandes_bureau(Application& app, pont::Registre& registre) {
  using pont::Arguments;
  using pont::Json;
  using pont::Reponse;

  registre.sync("demarrage_auto", [](const Arguments&) {
    return Reponse::json(Json(pb::demarrage_actif(IDENTIFIANT)));
  });

  registre.sync("regler_demarrage_auto", [](const Arguments& a) {
    const bool actif = a.booleen("actif");
    std::optional<std::string> erreur;
    if (actif) {
      const auto lancement = lancement_bureau();
      if (lancement.programme.empty()) return Reponse::erreur("chemin du programme introuvable");
      // Started with the session, the program opens hidden in the tray.
      erreur = pb::activer_demarrage(
          {std::string(IDENTIFIANT), std::string(NOM_PRODUIT), {lancement.programme, "--reduit"}, lancement.icone});
    } else {
      erreur = pb::desactiver_demarrage(IDENTIFIANT);
    }
    if (erreur) return Reponse::erreur(*erreur);
    // The state is read back from the system instead of echoing the request, so the page shows
    // what really took effect.
    return Reponse::json(Json(pb::demarrage_actif(IDENTIFIANT)));
  });

  registre.sync("lien_initial", [&app](const Arguments&) { return json_ou_nul(app.bureau.lien_initial); });

  registre.sync("inactivite_s", [](const Arguments&) {
    const auto ms = pb::inactivite_ms();
    if (!ms) return Reponse::nul();
    // Whole seconds, rounded down: 59999 ms gives 59. The clamp comes before the cast, which would
    // otherwise wrap a huge value to a small one.
    return Reponse::json(Json(static_cast<std::uint32_t>(std::min<std::uint64_t>(*ms / 1000, UINT32_MAX))));
  });

  registre.sync("montrer_fenetre", [&app](const Arguments&) {
    montrer_fenetre(app.bureau);
    return Reponse::nul();
  });

  registre.sync("fenetre_active", [&app](const Arguments&) {
    auto* f = fenetre(app);
    return Reponse::json(Json(f && f->window_active() && f->window_visible()));
  });

  // The notification server's answer never holds the window: the call returns at once and the
  // page's promise settles when the server answered (or its bound ran out).
  registre.sync_differe("notifier", [&app](const Arguments& a, std::function<void(Reponse)> repondre) {
    const std::string titre = a.texte("titre");
    const std::string corps = a.texte("corps");
    const bool attention = a.booleen("attention");
    // `repondre` moves into the callback, which alone settles the page's promise; nothing after
    // this call may answer.
    pb::notifier(std::string(NOM_PRODUIT), utf8::debut(titre, TITRE_NOTIFICATION_MAX),
                 utf8::debut(corps, CORPS_NOTIFICATION_MAX), DELAI_NOTIFICATION,
                 [repondre = std::move(repondre)](std::optional<std::string> erreur) {
                   repondre(erreur ? Reponse::erreur(*erreur) : Reponse::nul());
                 });
    // Asked whether or not the notification can be shown.
    if (attention)
      if (auto* f = fenetre(app); f && !f->window_active()) f->request_attention();
  });

  // `pastille` is drawn over the window's icon and `icone` replaces the tray's, each with its own
  // side. A count of 0 makes image_badge answer none for both, which takes the window's overlay
  // away and brings back the default tray icon.
  registre.sync("regler_badge", [&app](const Arguments& a) {
    const std::uint32_t nombre = a.u32("nombre");
    const auto pastille = a.octets_opt("pastille");
    const auto taille_pastille = a.u32_opt("taillePastille");
    const auto icone = a.octets_opt("icone");
    const auto taille_icone = a.u32_opt("tailleIcone");
    auto* f = fenetre(app);
    // Leaves before anything is changed: without a window the launcher's count and the tray stay
    // as they were.
    if (!f) return Reponse::erreur(std::string(TEXTE_FENETRE_ABSENTE));
    f->set_window_overlay(image_badge(nombre, pastille, taille_pastille));
    pb::signaler_compteur_lanceur(std::string(IDENTIFIANT), nombre);
    // Held to the end of the command, so the icon cannot be replaced between the test and its last
    // use.
    std::lock_guard garde(app.bureau.barre);
    if (app.bureau.icone_barre) {
      auto image = image_badge(nombre, icone, taille_icone);
      if (!image) image = app.bureau.icone_defaut;
      // With neither a badge nor a default picture, the tray keeps the one it has; the tooltip is
      // still updated.
      if (image) app.bureau.icone_barre->set_icon(*image);
      app.bureau.icone_barre->set_tooltip(infobulle_barre(nombre));
    }
    return Reponse::nul();
  });

  registre.sync("ouvrir_lien", [](const Arguments& a) {
    const std::string url = a.texte("url");
    // The address comes from the page, so it is checked before the system is asked to open it.
    if (!adresse_ouvrable(url)) return Reponse::erreur(std::string(TEXTE_ADRESSE_REFUSEE));
    const auto erreur = pb::ouvrir_uri(url);
    return erreur ? Reponse::erreur(*erreur) : Reponse::nul();
  });

  registre.sync("regler_fermeture", [&app](const Arguments& a) {
    // Atomic, and read by sur_evenement_fenetre at the next close request.
    app.bureau.reduire.store(a.booleen("reduire"));
    return Reponse::nul();
  });

  registre.sync("enregistrer_fichier", [](const Arguments& a) {
    const std::string nom = a.texte("nom");
    const std::string contenu = a.texte("contenu");
    auto chemin = enregistrer_fichier(nom, contenu);
    return chemin ? Reponse::json(Json(*chemin)) : Reponse::erreur(chemin.erreur());
  });

  // The keyring may have to ask the user to unlock it: never on the main thread.
  registre.async("lire_session", [&app](const Arguments&) -> plateforme::Tache<Reponse> {
    auto travail = [] {
      std::string erreur;
      auto texte = pb::lire_secret(CLE_SESSION, &erreur, DELAI_TROUSSEAU);
      // An empty error with no text means that nothing is stored and answers null; a failure
      // answers its own text, so the page can tell the two apart.
      return erreur.empty() ? json_ou_nul(texte) : Reponse::erreur(erreur);
    };
    co_return co_await app.runtime.bloquant(std::move(travail));
  });

  registre.async("ecrire_session", [&app](const Arguments& a) -> plateforme::Tache<Reponse> {
    // The closure owns the text, so the worker does not depend on the page's arguments. An absent
    // text is passed on as absent, not as an empty string.
    auto travail = [texte = a.texte_opt("texte")] {
      auto erreur = pb::ecrire_secret(CLE_SESSION, texte, std::string(LIBELLE_SESSION), DELAI_TROUSSEAU);
      return erreur ? Reponse::erreur(*erreur) : Reponse::nul();
    };
    co_return co_await app.runtime.bloquant(std::move(travail));
  });
}

}  // namespace soriel::bureau
