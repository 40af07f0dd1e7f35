/*
 * Finds the segmentation library, maps it and forwards network requests to the loader it exports.
 * Calling chargeur_module maps nothing: the work starts when the function it returns is first
 * called.
 */
#include "fond/reseau_module.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

namespace soriel::fond {
namespace {

namespace fs = std::filesystem;

std::string chemin_module() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Error codes replace exceptions here, so an unreadable link or an absent candidate simply leads
  // on to the build path.
  if (!ec) {
    const fs::path dossier = exe.parent_path();
    for (const fs::path& p : {dossier / SORIEL_MODULE_DETOURAGE, dossier.parent_path() / "lib" / "orvel-soriel" / SORIEL_MODULE_DETOURAGE})
      if (fs::is_regular_file(p, ec)) return p.string();
  }
  return SORIEL_MODULE_DETOURAGE_CONSTRUIT;
}

using Entree = void (*)(ChargeurReseau*);

const ChargeurReseau& chargeur_du_module() {
  static std::mutex verrou;
  static ChargeurReseau chargeur;
  std::lock_guard garde(verrou);
  // A filled loader marks a finished load; a failure before entree leaves it empty.
  if (chargeur) return chargeur;
  const std::string chemin = chemin_module();
  // Never closed: the networks it made run its code.
  void* module = dlopen(chemin.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) throw std::runtime_error(std::string("module de détourage introuvable : ") + dlerror());
  auto entree = reinterpret_cast<Entree>(dlsym(module, "soriel_detourage_chargeur"));
  if (!entree) throw std::runtime_error("module de détourage invalide : " + chemin);
  entree(&chargeur);
  if (!chargeur) throw std::runtime_error("module de détourage invalide : " + chemin);
  // The static outlives the lock, which is released on return, so the network itself is built
  // outside it.
  return chargeur;
}

}  // namespace

ChargeurReseau chargeur_module() {
  return [](Disposition d) { return chargeur_du_module()(d); };
}

}  // namespace soriel::fond
