/*
 * Works out the main window's options from constants, environment variables and the command line.
 * options_fenetre sets the defaults first, then lets a complete size pair replace them; the
 * position is left unset without a complete pair.
 */
#include "bureau/fenetre.hpp"

#include <charconv>
#include <cmath>

#include "environnement.hpp"

namespace soriel::bureau {

std::string titre_fenetre() {
  auto nom = lire_variable_env("ORVEL_SORIEL_NOM");
  return nom ? "Orvel Soriel \xE2\x80\x94 " + *nom : "Orvel Soriel";
}

std::optional<double> lire_nombre(std::string_view texte) {
  std::string_view t = texte;
  if (t.starts_with('+')) {
    t.remove_prefix(1);  // from_chars takes "-" but not "+"
    // Without this, "+-5" would be read as -5 once the plus is gone.
    if (t.starts_with('-')) return std::nullopt;
  }
  if (t.empty() || t.front() == '+' || t.front() == ' ') return std::nullopt;
  double v = 0;
  const auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  // "12px" stops before the end and is refused; from_chars also accepts "inf" and "nan", which the
  // last test rejects.
  if (ec != std::errc() || fin != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

namespace {
// Both or nothing: a width without a readable height is ignored. Halves round away from zero,
// 800.5 to 801.
std::optional<std::pair<int, int>> paire(const char* a, const char* b) {
  const auto x = lire_variable_env(a), y = lire_variable_env(b);
  const auto nx = x ? lire_nombre(*x) : std::nullopt, ny = y ? lire_nombre(*y) : std::nullopt;
  if (!nx || !ny) return std::nullopt;
  return std::pair{static_cast<int>(std::lround(*nx)), static_cast<int>(std::lround(*ny))};
}
}  // namespace

plateforme::coquille::WindowOptions options_fenetre(const std::vector<std::string>& arguments) {
  plateforme::coquille::WindowOptions o;
  o.title = titre_fenetre();
  o.width = LARGEUR;
  o.height = HAUTEUR;
  o.min_width = LARGEUR_MIN;
  o.min_height = HAUTEUR_MIN;
  if (auto taille = paire("ORVEL_SORIEL_FENETRE_L", "ORVEL_SORIEL_FENETRE_H")) {
    o.width = taille->first;
    o.height = taille->second;
  }
  o.position = paire("ORVEL_SORIEL_FENETRE_X", "ORVEL_SORIEL_FENETRE_Y");
  o.visible = true;
  for (const auto& a : arguments)
    if (a == "--reduit") o.visible = false;
  o.path = "/index.html";
  return o;
}

}  // namespace soriel::bureau
