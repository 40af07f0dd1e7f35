#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "pont/json.hpp"

namespace soriel {

// The program's one rule for its settings: absent, empty or not valid UTF-8 reads as unset.
std::optional<std::string> lire_variable_env(const char* nom);

// Exactly "1": "01", "1 " and "true" are all off.
bool variable_active(const char* nom);

// Keeps ORVEL_SORIEL_JETON_SESSION for `config_initiale` and removes it from the environment.
// Start-up calls it before any thread exists.
void retenir_jeton_session();

bool mode_test_media();

std::string indice_camera_en_texte(const std::variant<std::uint32_t, std::string>& indice);

struct ConfigInitiale {
  std::string serveur;
  std::string code;
  std::string nom;
  bool rejoindre_auto = false;
  std::string version;
  pont::Json test;  // sorted keys
};

ConfigInitiale config_initiale();
pont::JsonOrdonne vers_json(const ConfigInitiale& config);

}  // namespace soriel
