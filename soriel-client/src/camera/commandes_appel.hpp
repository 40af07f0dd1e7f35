#pragma once
#include "application.hpp"

namespace soriel::camera {

// On the joined conference: `changer_peripheriques` {camera, micro, hautParleur} switches devices,
// `regler_audio` {debruitage, annulationEcho, gainAuto} sets the microphone's processing.
void enregistrer_commandes_appel(Application& app, pont::Registre& registre,
                                 std::shared_ptr<plateforme::capture::Kernel> noyau = plateforme::capture::system_kernel());

}  // namespace soriel::camera
