#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "plateforme/runtime.hpp"
#include "pont/canal.hpp"
#include "pont/json.hpp"
#include "soriel_commun/reponses.hpp"

namespace soriel::pont {

// A raw byte body with its request headers (header names in lower case).
struct CorpsBrut {
  std::vector<std::uint8_t> octets;
  std::map<std::string, std::string> entetes;
};

// What the page sent: an object of named arguments, or a raw body.
using Charge = std::variant<Json, CorpsBrut>;

// The single answer to one call.
class Reponse {
 public:
  enum class Sorte { Json, Octets, Erreur };

  Reponse() : Reponse(Sorte::Json, "null") {}

  static Reponse nul() { return {}; }
  static Reponse json(const Json& v) { return Reponse(Sorte::Json, ecrire(v)); }
  static Reponse json(const JsonOrdonne& v) { return Reponse(Sorte::Json, ecrire(v)); }
  static Reponse octets(std::vector<std::uint8_t> o) {
    Reponse r(Sorte::Octets, {});
    r.octets_ = std::move(o);
    return r;
  }
  static Reponse erreur(std::string texte) { return Reponse(Sorte::Erreur, std::move(texte)); }

  Sorte sorte() const { return sorte_; }
  // The JSON text of a result, or the error text.
  const std::string& texte() const { return texte_; }
  const std::vector<std::uint8_t>& contenu() const { return octets_; }

 private:
  Reponse(Sorte s, std::string t) : sorte_(s), texte_(std::move(t)) {}
  Sorte sorte_;
  std::string texte_;
  std::vector<std::uint8_t> octets_;
};

// Carries the answer back to the page's promise; called once, from any thread.
class Repondeur {
 public:
  virtual ~Repondeur() = default;
  virtual void repondre(Reponse reponse) = 0;
};

// Turns the page's channel reference into a channel handle; none when it names no channel.
using ResolveurCanaux = std::function<std::optional<CanalImages>(std::uint64_t id)>;

struct Appel {
  std::string commande;
  Charge charge;
  std::shared_ptr<Repondeur> repondeur;
  ResolveurCanaux canaux;
};

// The refusal of an argument; raised by the decoders, turned into the call's rejection.
class ArgumentInvalide : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string texte_commande_inconnue(std::string_view commande);

// Decodes the arguments of one call by key. Bodies decode in their documented order before doing
// anything else, so a refused call never touches any state.
class Arguments {
 public:
  Arguments(std::string_view commande, const Charge& charge, const ResolveurCanaux& canaux)
      : commande_(commande), charge_(charge), canaux_(canaux) {}

  std::string texte(std::string_view cle) const;
  std::optional<std::string> texte_opt(std::string_view cle) const;
  bool booleen(std::string_view cle) const;
  std::optional<bool> booleen_opt(std::string_view cle) const;
  std::uint32_t u32(std::string_view cle) const;
  std::optional<std::uint32_t> u32_opt(std::string_view cle) const;
  std::optional<std::uint64_t> u64_opt(std::string_view cle) const;
  std::int64_t i64(std::string_view cle) const;
  std::optional<std::vector<std::uint8_t>> octets_opt(std::string_view cle) const;
  Json valeur(std::string_view cle) const;  // any JSON value, null included, key required
  std::optional<Json> valeur_opt(std::string_view cle) const;  // none when absent or null
  commun::ReponseJeton jeton(std::string_view cle) const;
  CanalImages canal(std::string_view cle) const;

  // The raw body of the call, none when the page sent JSON.
  const CorpsBrut* corps_brut() const { return std::get_if<CorpsBrut>(&charge_); }

 private:
  const Json* chercher(std::string_view cle, bool requis) const;
  [[noreturn]] void refuser(std::string_view cle, const std::string& probleme) const;

  std::string commande_;
  const Charge& charge_;
  const ResolveurCanaux& canaux_;
};

using CorpsSync = std::function<Reponse(const Arguments&)>;
// An async body is called by the dispatcher as its call arrives, calls in arrival order, and the
// task it returns runs on the runtime. So a body that must take its place among the calls (a
// number, say) takes it in a plain function before handing over to its coroutine; a coroutine
// body does nothing until the runtime runs it. It may be a capturing coroutine lambda, and may keep
// references to its arguments: the dispatcher keeps both alive until the body has answered.
using CorpsAsync = std::function<plateforme::Tache<Reponse>(const Arguments&)>;

// A sync body whose answer comes later, from a service it must not wait for on the main thread:
// it runs in place and calls `repondre` exactly once, from the main thread or any other.
using CorpsDiffere = std::function<void(const Arguments&, std::function<void(Reponse)> repondre)>;

// The command table: each owning module registers its commands here once at start-up.
class Registre {
 public:
  explicit Registre(plateforme::Runtime& runtime) : runtime_(runtime) {}

  void sync(std::string nom, CorpsSync corps);
  void sync_differe(std::string nom, CorpsDiffere corps);
  void async(std::string nom, CorpsAsync corps);

  // How a registered command runs: in place on the dispatcher's thread, or as a task.
  enum class Mode { sync, async };
  std::optional<Mode> mode(std::string_view nom) const;
  std::vector<std::string> noms() const;  // sorted

  // The dispatcher: false for an unknown name (the shell then refuses with
  // texte_commande_inconnue); otherwise the call is answered now (sync) or by its task (async).
  bool traiter_commande(Appel appel);

  bool connait(std::string_view nom) const { return commandes_.contains(std::string(nom)); }

 private:
  struct Commande {
    CorpsSync sync;
    CorpsDiffere differe;
    CorpsAsync async;
  };
  plateforme::Runtime& runtime_;
  std::unordered_map<std::string, Commande> commandes_;
};

}  // namespace soriel::pont
