/*
 * Reads the program's settings from environment variables and gathers them into one configuration
 * that can be turned into JSON. Values pass through one reader that folds absent, empty and badly
 * encoded text into nullopt, so callers only choose what stands in for it. The session token is
 * held in a variable shared by two functions: retenir_jeton_session must run before
 * config_initiale, or the token comes out as null.
 */
#include "environnement.hpp"

#include <cstdlib>
#include <cstring>

#include "version.hpp"

namespace soriel {
namespace {

bool utf8_valide(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the sequence length: 0xC3 >> 5 is 6, so two bytes. A
    // stray continuation byte such as 0x80 fits no pattern and gives 0.
    std::size_t n = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    // Drops the length bits of the lead byte. For 0xE2, n is 3 and the mask 0x0F, which leaves 2
    // as the top bits of the code point.
    std::uint32_t c = n == 1 ? b0 : b0 & (0x7Fu >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0u) != 0x80u) return false;
      c = (c << 6) | (b & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
    // MIN is indexed by length: the bytes C0 80 decode to 0 with n = 2, below 0x80, and are
    // refused.
    if (c < MIN[n] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
    i += n;
  }
  return true;
}

}  // namespace

std::optional<std::string> lire_variable_env(const char* nom) {
  const char* valeur = std::getenv(nom);
  if (!valeur || !*valeur || !utf8_valide(valeur)) return std::nullopt;
  return std::string(valeur);
}

// An empty optional never equals "1", so an unset variable reads as off without a separate test.
bool variable_active(const char* nom) { return lire_variable_env(nom) == "1"; }

namespace {
std::optional<std::string> jeton_session;
}

void retenir_jeton_session() {
  // Taken out of the environment so that no child process or crash report carries it. unsetenv
  // alone only drops the pointer: the bytes stay in the block the kernel shows to other processes
  // (/proc/<pid>/environ, ps eww), so they are wiped as well.
  constexpr const char* NOM = "ORVEL_SORIEL_JETON_SESSION";
  if (auto v = lire_variable_env(NOM)) jeton_session = std::move(v);
  // The pointer has to be taken before unsetenv, after which getenv no longer finds the entry. The
  // wipe follows the copy above, and also covers a value that was rejected as invalid UTF-8.
  char* valeur = std::getenv(NOM);
  unsetenv(NOM);
  if (valeur) explicit_bzero(valeur, std::strlen(valeur));
}

bool mode_test_media() { return variable_active("ORVEL_SORIEL_MEDIA_TEST"); }

std::string indice_camera_en_texte(const std::variant<std::uint32_t, std::string>& indice) {
  if (const auto* n = std::get_if<std::uint32_t>(&indice)) return std::to_string(*n);
  return std::get<std::string>(indice);
}

ConfigInitiale config_initiale() {
  ConfigInitiale c;
  c.serveur = lire_variable_env("ORVEL_SORIEL_SERVEUR").value_or(SERVEUR_DEFAUT);
  c.code = lire_variable_env("ORVEL_SORIEL_CODE").value_or("");
  c.nom = lire_variable_env("ORVEL_SORIEL_NOM").value_or("");
  c.rejoindre_auto = variable_active("ORVEL_SORIEL_AUTO");
  c.version = VERSION;

  auto texte = [](const char* nom) -> pont::Json {
    auto v = lire_variable_env(nom);
    return v ? pont::Json(*v) : pont::Json(nullptr);
  };
  c.test = pont::Json::object();
  c.test["session"] = jeton_session ? pont::Json(*jeton_session) : pont::Json(nullptr);
  c.test["clic_maj"] = variable_active("ORVEL_SORIEL_TEST_CLIC_MAJ");
  c.test["admettre"] = variable_active("ORVEL_SORIEL_TEST_ADMETTRE");
  c.test["message"] = texte("ORVEL_SORIEL_TEST_MESSAGE");
  c.test["panneau"] = texte("ORVEL_SORIEL_TEST_PANNEAU");
  c.test["ecran"] = variable_active("ORVEL_SORIEL_TEST_ECRAN");
  c.test["main"] = variable_active("ORVEL_SORIEL_TEST_MAIN");
  c.test["reaction"] = texte("ORVEL_SORIEL_TEST_REACTION");
  c.test["moderer"] = texte("ORVEL_SORIEL_TEST_MODERER");
  c.test["fond"] = texte("ORVEL_SORIEL_TEST_FOND");
  c.test["lot14"] = texte("ORVEL_SORIEL_TEST_LOT14");
  return c;
}

pont::JsonOrdonne vers_json(const ConfigInitiale& c) {
  pont::JsonOrdonne j;
  j["serveur"] = c.serveur;
  j["code"] = c.code;
  j["nom"] = c.nom;
  j["rejoindre_auto"] = c.rejoindre_auto;
  j["version"] = c.version;
  j["test"] = pont::valeur_generale(c.test);
  return j;
}

}  // namespace soriel
