#pragma once
#include "bureau/etat_bureau.hpp"
#include "maj/etat_maj.hpp"
#include "plateforme/runtime.hpp"
#include "pont/commandes.hpp"
#include "pont/evenements.hpp"
#include "salle/etat_session.hpp"

namespace soriel {

// What command bodies and tasks are given instead of looking things up: the runtime, the main
// thread, the event emitter and the three shared states, each created once at start-up.
struct Application {
  plateforme::Runtime& runtime;
  plateforme::FilPrincipal& principal;
  pont::Emetteur& evenements;
  salle::EtatSession& session;
  bureau::EtatBureau& bureau;
  maj::EtatMaj& maj;
};

// Registers every command whose module is built.
void enregistrer_commandes(Application& app, pont::Registre& registre);

}  // namespace soriel
