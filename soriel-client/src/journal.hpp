#pragma once
#include <spdlog/spdlog.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace soriel::journal {

// Filter when SPDLOG_LEVEL is absent or unusable: the media-room layer is noisy at info.
inline constexpr std::string_view FILTRE_DEFAUT = "info,livekit=warn,libwebrtc=warn";

// One directive of the filter: a target prefix ("" for the default) and its level.
struct Directive {
  std::string cible;
  spdlog::level::level_enum niveau;
};

// Parses the filter syntax ("level" or "target=level", comma separated); none when invalid.
std::optional<std::vector<Directive>> lire_filtre(std::string_view texte);

// The level of `cible` under `filtre`: the longest directive that names it or a parent target
// ("livekit" covers "livekit::signal").
spdlog::level::level_enum niveau_pour(const std::vector<Directive>& filtre, std::string_view cible);

// Installs the process-wide logging from SPDLOG_LEVEL and NO_COLOR. False when it cannot.
bool initialiser();

// The logger of one module, e.g. module("soriel_client::salle"); made on first use.
std::shared_ptr<spdlog::logger> module(const std::string& cible);

}  // namespace soriel::journal
