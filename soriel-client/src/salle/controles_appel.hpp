#pragma once
#include <memory>

#include "application.hpp"
#include "salle/rejoindre.hpp"

namespace soriel::salle {

// The page's own controls in a joined conference, each answering "pas en réunion" without one:
// `basculer_micro` {actif} answers the microphone's state read back; `basculer_camera` {actif}
// mutes or unmutes the camera track and, outside media test mode, starts or releases the capture
// (through `dependances.demarrer_camera`); `lever_main` {levee} writes the attribute "main";
// `reagir` {emoji} sends a reaction to everyone.
void enregistrer_controles_appel(Application& app, pont::Registre& registre,
                                 std::shared_ptr<const DependancesSalle> dependances);

}  // namespace soriel::salle
