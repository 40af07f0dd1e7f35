#pragma once
#include "application.hpp"
#include "plateforme/capture/v4l2.hpp"

namespace soriel::camera {

// `apercu_camera` {actif, camera, images}: the settings' camera preview; `peripheriques`: the
// device lists. Cameras are reached through `noyau` (the system's devices, or a test's).
void enregistrer_commandes_camera(Application& app, pont::Registre& registre,
                                  std::shared_ptr<plateforme::capture::Kernel> noyau = plateforme::capture::system_kernel());

}  // namespace soriel::camera
