#pragma once
// Stand-ins for what the shell gives command bodies: an answer handle, the main thread, events.
#include <functional>
#include <future>
#include <string>
#include <string_view>

#include "plateforme/runtime.hpp"
#include "pont/commandes.hpp"
#include "pont/evenements.hpp"

namespace faux {

struct RepondeurPromesse : soriel::pont::Repondeur {
  std::promise<soriel::pont::Reponse> promesse;
  int appels = 0;
  void repondre(soriel::pont::Reponse r) override {
    ++appels;
    promesse.set_value(std::move(r));
  }
};

struct FilDirect : plateforme::FilPrincipal {
  void poster(std::function<void()> f) override { f(); }
};

struct EmetteurMuet : soriel::pont::Emetteur {
  bool emettre(std::string_view, std::string) override { return true; }
};

}  // namespace faux
