#include "camera/commandes_camera.hpp"

#include "camera/capture_camera.hpp"
#include "camera/peripheriques.hpp"

namespace soriel::camera {

void enregistrer_commandes_camera(Application& app, pont::Registre& registre,
                                  std::shared_ptr<plateforme::capture::Kernel> noyau) {
  // The running preview, under the desktop state's preview lock; it ends with the command table.
  auto apercu = std::make_shared<std::optional<ControleCamera>>();
  registre.sync("apercu_camera", [&bureau = app.bureau, apercu, noyau](const pont::Arguments& a) {
    const bool actif = a.booleen("actif");
    const auto camera = a.texte_opt("camera");
    auto images = a.canal("images");
    std::lock_guard verrou(bureau.apercu_en_cours);
    apercu->reset();  // the running one is stopped and waited for first
    // Its source feeds no track: only the page sees the preview.
    if (actif) apercu->emplace(demarrer_camera(camera, std::make_shared<plateforme::livekit::VideoSource>(1280, 720), std::move(images), noyau));
    return pont::Reponse::nul();
  });
  registre.sync("peripheriques", [noyau](const pont::Arguments&) {
    return pont::Reponse::json(pont::serialiser_peripheriques(lister_peripheriques(*noyau)));
  });
}

}  // namespace soriel::camera
