#pragma once
// The program's states and command table as main() builds them, with no window and no shell: what
// the command tests and benchmarks drive. The page's channel 1 takes every packet.
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application.hpp"
#include "faux_pont.hpp"

namespace faux {

struct CanalMuet : soriel::pont::SortieCanal {
  bool envoyer(std::vector<std::uint8_t>) override { return true; }
};

template <class E = EmetteurMuet>
struct Programme {
  Programme(std::size_t fils, std::size_t bloquants) : runtime{fils, bloquants} {}

  plateforme::Runtime runtime;
  FilDirect principal;
  E emetteur;
  soriel::salle::EtatSession session;
  soriel::bureau::EtatBureau bureau;
  soriel::maj::EtatMaj maj;
  soriel::Application app{runtime, principal, emetteur, session, bureau, maj};
  soriel::pont::Registre registre{runtime};
  std::shared_ptr<soriel::pont::SortieCanal> canal = std::make_shared<CanalMuet>();

  // Hands the command to the table as the shell does; an unknown command answers a rejection at once.
  std::future<soriel::pont::Reponse> lancer(const std::string& commande, soriel::pont::Json args) {
    return lancer_charge(commande, std::move(args));
  }
  // A raw body (a template, so that a braced JSON argument never reads as one).
  template <std::same_as<soriel::pont::CorpsBrut> Corps>
  std::future<soriel::pont::Reponse> lancer(const std::string& commande, Corps corps) {
    return lancer_charge(commande, std::move(corps));
  }

  // The answer, or a rejection saying that it did not come in time.
  template <class Args>
  soriel::pont::Reponse invoquer(const std::string& commande, Args args,
                                 std::chrono::milliseconds limite = std::chrono::seconds(20)) {
    auto f = lancer(commande, std::move(args));
    if (f.wait_for(limite) != std::future_status::ready)
      return soriel::pont::Reponse::erreur("(pas de réponse : " + commande + ")");
    return f.get();
  }
  soriel::pont::Reponse invoquer(const std::string& commande, soriel::pont::Json args,
                                 std::chrono::milliseconds limite = std::chrono::seconds(20)) {
    return invoquer<soriel::pont::Json>(commande, std::move(args), limite);
  }

  // The answer's JSON text, or "erreur: " and the rejection's text.
  std::string appeler(const std::string& commande, soriel::pont::Json args = soriel::pont::Json::object(),
                      std::chrono::milliseconds limite = std::chrono::seconds(20)) {
    return texte(invoquer(commande, std::move(args), limite));
  }

  static std::string texte(const soriel::pont::Reponse& r) {
    return r.sorte() == soriel::pont::Reponse::Sorte::Erreur ? "erreur: " + r.texte() : r.texte();
  }

 private:
  std::future<soriel::pont::Reponse> lancer_charge(const std::string& commande, soriel::pont::Charge args) {
    auto r = std::make_shared<RepondeurPromesse>();
    auto f = r->promesse.get_future();
    soriel::pont::ResolveurCanaux canaux = [c = canal](std::uint64_t id) -> std::optional<soriel::pont::CanalImages> {
      if (id != 1) return std::nullopt;
      return soriel::pont::CanalImages(c);
    };
    if (!registre.traiter_commande({commande, std::move(args), r, canaux}))
      r->repondre(soriel::pont::Reponse::erreur("(commande inconnue : " + commande + ")"));
    return f;
  }
};

// The page's `rejoindre` arguments for a ticket, devices left to the program, frames on channel 1.
inline soriel::pont::Json arguments_rejoindre(soriel::pont::Json ticket, bool camera_active,
                                              std::string nom = "", std::string code = "abc-defg-hjk") {
  return {{"code", std::move(code)}, {"nom", std::move(nom)},     {"livekit", std::move(ticket)},
          {"camera", nullptr},       {"micro", nullptr},          {"hautParleur", nullptr},
          {"cameraActive", camera_active}, {"qualite", nullptr}, {"images", {{"__canal__", 1u}}}};
}

}  // namespace faux
