/*
 * Keeps named spdlog loggers on a shared output, with levels drawn from a textual filter.
 * initialiser parses the environment's filter, stores it with a new sink, then installs the
 * default logger and updates those already registered. Later, module creates loggers through
 * creer, which asks niveau_pour for their level. Since both entry points take `verrou` and creer
 * does not, creer must be called with it held.
 */
#include "journal.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

#include <mutex>

#include "environnement.hpp"

namespace soriel::journal {
namespace {

std::mutex verrou;
// Empty until initialiser has run; creer then uses FILTRE_DEFAUT. A parsed filter is never empty,
// as lire_filtre puts a default directive first.
std::vector<Directive> filtre_actif;
spdlog::sink_ptr sortie;

// Names match exactly and in lower case, so "DEBUG" or " debug" is no level and makes lire_filtre
// reject the entire text.
std::optional<spdlog::level::level_enum> lire_niveau(std::string_view texte) {
  static constexpr std::pair<std::string_view, spdlog::level::level_enum> NIVEAUX[] = {
      {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
      {"warn", spdlog::level::warn},   {"error", spdlog::level::err},   {"err", spdlog::level::err},
      {"critical", spdlog::level::critical}, {"off", spdlog::level::off}};
  for (auto [nom, niveau] : NIVEAUX)
    if (texte == nom) return niveau;
  return std::nullopt;
}

// The targets of the LiveKit layer: it makes its loggers at level warn when it finds none.
constexpr const char* CIBLES_LIVEKIT[] = {"livekit", "libwebrtc"};

// Under `verrou`.
std::shared_ptr<spdlog::logger> creer(const std::string& cible) {
  // The lookup must come first: spdlog throws when a name is registered twice.
  if (auto existant = spdlog::get(cible)) return existant;
  if (!sortie) sortie = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::never);
  auto journal = std::make_shared<spdlog::logger>(cible, sortie);
  journal->set_level(niveau_pour(filtre_actif.empty() ? *lire_filtre(FILTRE_DEFAUT) : filtre_actif, cible));
  spdlog::register_logger(journal);
  return journal;
}

}  // namespace

std::optional<std::vector<Directive>> lire_filtre(std::string_view texte) {
  // The first entry is the default, info unless a bare level replaces it: "debug,livekit=trace"
  // gives {"", debug}, {"livekit", trace}.
  std::vector<Directive> filtre{{"", spdlog::level::info}};
  bool vide = true;
  while (!texte.empty()) {
    const auto virgule = texte.find(',');
    std::string_view morceau = texte.substr(0, virgule);
    // Without the npos test, npos + 1 would wrap to 0 and the last piece would be read forever.
    texte = virgule == std::string_view::npos ? std::string_view{} : texte.substr(virgule + 1);
    if (morceau.empty()) continue;
    const auto egal = morceau.find('=');
    const auto niveau = lire_niveau(egal == std::string_view::npos ? morceau : morceau.substr(egal + 1));
    if (!niveau) return std::nullopt;
    if (egal == std::string_view::npos) {
      filtre.front().niveau = *niveau;
    } else {
      if (egal == 0) return std::nullopt;
      filtre.push_back({std::string(morceau.substr(0, egal)), *niveau});
    }
    vide = false;
  }
  if (vide) return std::nullopt;
  return filtre;
}

spdlog::level::level_enum niveau_pour(const std::vector<Directive>& filtre, std::string_view cible) {
  spdlog::level::level_enum niveau = spdlog::level::info;
  std::size_t meilleure = 0;
  bool trouvee = false;
  for (const auto& d : filtre) {
    // The "::" test keeps "livekit" from covering "livekitx", while "livekit::signal" is covered.
    const bool couvre = d.cible.empty() || cible == d.cible ||
                        (cible.size() > d.cible.size() + 1 && cible.starts_with(d.cible) &&
                         cible.substr(d.cible.size(), 2) == "::");
    // Using >= lets the later of two directives for the same target win.
    if (couvre && (!trouvee || d.cible.size() >= meilleure)) {
      niveau = d.niveau;
      meilleure = d.cible.size();
      trouvee = true;
    }
  }
  return niveau;
}

bool initialiser() {
  try {
    // The mutex is not recursive, so the loop below calls creer; module would lock it again.
    std::lock_guard garde(verrou);
    const auto variable = lire_variable_env("SPDLOG_LEVEL");
    const auto filtre = variable ? lire_filtre(*variable) : std::nullopt;
    filtre_actif = filtre ? *filtre : *lire_filtre(FILTRE_DEFAUT);
    const char* sans_couleur = std::getenv("NO_COLOR");
    const bool couleurs = !(sans_couleur && *sans_couleur);
    sortie = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(couleurs ? spdlog::color_mode::always
                                                                            : spdlog::color_mode::never);
    auto defaut = std::make_shared<spdlog::logger>("soriel_client", sortie);
    defaut->set_level(niveau_pour(filtre_actif, "soriel_client"));
    spdlog::set_default_logger(defaut);
    spdlog::flush_on(spdlog::level::warn);
    // Loggers made before this call follow the filter too, and the LiveKit layer's exist from now
    // on, so that "debug,livekit=trace" reaches it.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& j) { j->set_level(niveau_pour(filtre_actif, j->name())); });
    for (const char* cible : CIBLES_LIVEKIT) creer(cible);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::shared_ptr<spdlog::logger> module(const std::string& cible) {
  std::lock_guard garde(verrou);
  return creer(cible);
}

}  // namespace soriel::journal
