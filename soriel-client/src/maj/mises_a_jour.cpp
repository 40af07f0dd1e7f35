/*
 * Carries an update from check to restart: a check asks the service for a newer version, downloads
 * its package and parks it in the shared EtatMaj, from which installer_maj takes it to install and
 * restart. State changes pass through changer_etat, which stores the text and then emits a fresh
 * snapshot. The state text and the waiting package have separate mutexes, taken here one after the
 * other and never nested. With ORVEL_SORIEL_MAJ_AUTO the check installs directly, and the restart
 * is then posted to the main thread.
 */
#include "maj/mises_a_jour.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <future>

#include "environnement.hpp"
#include "journal.hpp"

namespace soriel::maj {

namespace {

auto journal() { return journal::module("soriel_client::maj"); }

// An absolute address: a scheme, "://" and a host, without blanks or control characters.
std::optional<std::string> probleme_adresse(std::string_view url) {
  // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and get refused as
  // blanks.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return "caractère invalide dans l'adresse";
  const auto deux_points = url.find(':');
  // Without a colon the scheme is empty, so "exemple/maj" is refused as relative.
  const auto schema = url.substr(0, deux_points == std::string_view::npos ? 0 : deux_points);
  const bool schema_valide = !schema.empty() && std::isalpha(static_cast<unsigned char>(schema[0])) &&
                             schema.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") ==
                                 std::string_view::npos;
  if (!schema_valide) return "adresse relative sans base";
  std::string_view reste = url.substr(deux_points + 1);
  if (!reste.starts_with("//")) return "adresse sans hôte";
  reste.remove_prefix(2);
  const auto hote = reste.substr(0, reste.find_first_of("/?#"));
  const auto sans_identite = hote.substr(hote.find('@') == std::string_view::npos ? 0 : hote.find('@') + 1);
  if (sans_identite.empty() || sans_identite.starts_with(':')) return "hôte vide";
  return std::nullopt;
}

}  // namespace

Resultat<std::string> point_de_mise_a_jour(const std::string& point_defaut) {
  const auto variable = lire_variable_env("ORVEL_SORIEL_MAJ_URL");
  const std::string point = variable.value_or(point_defaut);
  // Only the variable goes through the full address check; the default has to pass the scheme test
  // alone.
  if (variable)
    if (auto probleme = probleme_adresse(point)) return Erreur{"ORVEL_SORIEL_MAJ_URL : " + *probleme};
  std::string schema = point.substr(0, point.find(':'));
  for (char& c : schema) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (schema != "https") return Erreur{"point de mise à jour refusé : seule une adresse https est acceptée (" + point + ")"};
  return point;
}

MisesAJour::MisesAJour(EtatMaj& etat, pont::Emetteur& evenements, plateforme::FilPrincipal& principal,
                       ServiceMaj& service, std::string version_actuelle, std::string point_defaut)
    : etat_(etat),
      evenements_(evenements),
      principal_(principal),
      service_(service),
      version_actuelle_(std::move(version_actuelle)),
      point_defaut_(std::move(point_defaut)) {}

pont::InfoMaj MisesAJour::instantane() {
  pont::InfoMaj info;
  info.version_actuelle = version_actuelle_;
  {
    std::lock_guard garde(etat_.verrou_etat);
    info.etat = etat_.etat;
  }
  {
    std::lock_guard garde(etat_.verrou_prete);
    if (etat_.maj_prete) info.version_prete = etat_.maj_prete->version;
  }
  return info;
}

void MisesAJour::changer_etat(std::string etat) {
  {
    // The lock ends before the emit because instantane() takes the same mutex again on this
    // thread.
    std::lock_guard garde(etat_.verrou_etat);
    etat_.etat = std::move(etat);
  }
  pont::emettre_maj(evenements_, instantane());
}

plateforme::Tache<std::optional<std::string>> MisesAJour::verifier_mise_a_jour() {
  auto erreur = co_await etapes_verification();
  // The steps only return their error text; setting the state here covers every one of their
  // failure exits.
  if (erreur) changer_etat("erreur");
  co_return erreur;
}

plateforme::Tache<std::optional<std::string>> MisesAJour::etapes_verification() {
  {
    std::lock_guard garde(etat_.verrou_prete);
    // Leaves before "recherche" is announced, so a waiting package keeps its "prete" state and is
    // not downloaded again.
    if (etat_.maj_prete) co_return std::nullopt;
  }
  changer_etat("recherche");
  auto point = point_de_mise_a_jour(point_defaut_);
  if (!point) co_return point.erreur();

  auto offerte = co_await service_.verifier(*point);
  if (!offerte) co_return offerte.erreur();
  // Two levels: the result says whether the check worked, the optional inside it whether anything
  // newer is offered.
  if (!*offerte) {
    changer_etat("a-jour");
    co_return std::nullopt;
  }
  MajTrouvee trouvee = std::move(**offerte);
  journal()->info("mise à jour disponible, téléchargement : {}", trouvee.version);
  changer_etat("telechargement");
  // Copied first, because trouvee is moved into the download.
  const std::string version = trouvee.version;
  auto paquet = co_await service_.telecharger(std::move(trouvee));
  if (!paquet) co_return paquet.erreur();
  MajPrete prete{version, std::move(*paquet)};

  if (variable_active("ORVEL_SORIEL_MAJ_AUTO")) {
    journal()->info("installation automatique (mode test)");
    // This package never enters the shared state. A text returned here is a failure and becomes
    // "erreur" in verifier_mise_a_jour.
    co_return installer_et_redemarrer(prete, false);
  }
  {
    std::lock_guard garde(etat_.verrou_prete);
    // Stored before "prete" is announced, so that the emitted snapshot already carries
    // version_prete.
    etat_.maj_prete = std::move(prete);
  }
  changer_etat("prete");
  co_return std::nullopt;
}

std::string MisesAJour::installer_maj() {
  std::optional<MajPrete> prete;
  {
    std::lock_guard garde(etat_.verrou_prete);
    // The swap empties the shared slot under the lock, so a second call finds nothing to install,
    // and the lock is not held during the installation. After a failure the next check downloads
    // the package anew.
    prete.swap(etat_.maj_prete);
  }
  if (!prete) return "aucune mise à jour prête";
  auto erreur = installer_et_redemarrer(*prete, true);
  // Nothing is waiting any more: the state must not keep saying an update is ready.
  changer_etat("erreur");
  return erreur.value_or("redémarrage impossible");
}

std::optional<std::string> MisesAJour::installer_et_redemarrer(const MajPrete& maj, bool depuis_principal) {
  auto executable = service_.installer(maj);
  if (!executable) return executable.erreur();
  journal()->info("mise à jour {} installée, redémarrage", maj.version);
  // A caller already on the main thread must restart directly: posting and then waiting would
  // block the thread that has to run the posted work.
  if (depuis_principal) return service_.redemarrer(*executable);
  // The shell's guard is let go on the main thread; the process is replaced from there too.
  auto promesse = std::make_shared<std::promise<std::string>>();
  auto resultat = promesse->get_future();
  // The closure owns a share of the promise and a copy of the path, so it stays valid if it runs
  // after the wait below has given up.
  principal_.poster([this, promesse, exe = *executable] { promesse->set_value(service_.redemarrer(exe)); });
  if (resultat.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    return "redémarrage impossible : le fil principal ne répond pas";
  return resultat.get();
}

plateforme::Tache<void> MisesAJour::tache(std::chrono::milliseconds intervalle) {
  boost::asio::steady_timer minuterie(co_await boost::asio::this_coro::executor);
  for (;;) {
    // A failed check is only logged; the loop goes on.
    if (auto erreur = co_await verifier_mise_a_jour())
      journal()->warn("vérification de mise à jour impossible : {}", *erreur);
    // Set after the check has ended: with one hour and a check of 5 minutes, checks start 65
    // minutes apart.
    minuterie.expires_after(intervalle);
    co_await minuterie.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace soriel::maj
