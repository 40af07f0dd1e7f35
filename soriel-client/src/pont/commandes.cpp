/*
 * Decodes the arguments of calls from the page and dispatches each call to its registered body.
 * The dispatcher looks up the name, wraps the call's payload in an argument reader and runs the
 * body in place or as a runtime task. The reader borrows the payload and the channel resolver, so
 * the call must outlive it. A decoder refuses bad input by throwing, and the dispatcher turns a
 * standard exception from a body into the call's error answer.
 */
#include "pont/commandes.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

#include "soriel_commun/erreurs_json.hpp"

namespace soriel::pont {

using commun::erreur_type;
using commun::erreur_valeur;

std::string texte_commande_inconnue(std::string_view commande) {
  return "commande « " + std::string(commande) + " » introuvable";
}

void Arguments::refuser(std::string_view cle, const std::string& probleme) const {
  throw ArgumentInvalide("argument « " + std::string(cle) + " » invalide pour la commande « " + commande_ +
                         " » : " + probleme);
}

// Returns a pointer into the payload, or null for an absent optional key. With `requis` it never
// returns null, because refuser throws, so callers dereference it directly. A JSON null that is
// present comes back as a real value. JSON that is not an object counts as having no keys, while a
// raw body is refused even for an optional key.
const Json* Arguments::chercher(std::string_view cle, bool requis) const {
  const auto* objet = std::get_if<Json>(&charge_);
  if (!objet) refuser(cle, "une valeur était attendue, mais l'appel a transmis un contenu binaire");
  if (objet->is_object()) {
    auto it = objet->find(cle);
    if (it != objet->end()) return &*it;
  }
  if (requis) refuser(cle, "clé requise absente");
  return nullptr;
}

std::string Arguments::texte(std::string_view cle) const {
  const Json& v = *chercher(cle, true);
  if (!v.is_string()) refuser(cle, erreur_type(v, "a string"));
  return v.get<std::string>();
}

// Absent and null both mean none, but a present value of the wrong type is still refused by the
// strict reader. The other optional readers follow the same rule.
std::optional<std::string> Arguments::texte_opt(std::string_view cle) const {
  const Json* v = chercher(cle, false);
  if (!v || v->is_null()) return std::nullopt;
  return texte(cle);
}

bool Arguments::booleen(std::string_view cle) const {
  const Json& v = *chercher(cle, true);
  if (!v.is_boolean()) refuser(cle, erreur_type(v, "a boolean"));
  return v.get<bool>();
}

std::optional<bool> Arguments::booleen_opt(std::string_view cle) const {
  const Json* v = chercher(cle, false);
  if (!v || v->is_null()) return std::nullopt;
  return booleen(cle);
}

namespace {

// Whole numbers only: a fraction (or any float) is the wrong type, a whole number outside the
// range the wrong value.
template <class T>
std::optional<std::string> probleme_entier(const Json& v, const char* nom_type) {
  // Unsigned storage must be tested first: is_number_integer is true for it as well, and reading a
  // large unsigned value as int64 would turn it negative. For u8, 255 passes, 300 and -1 are wrong
  // values, and 3.0 is a wrong type.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return erreur_valeur(v, nom_type);
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (std::numeric_limits<T>::is_signed || n >= 0) {
      if (static_cast<long double>(n) <= static_cast<long double>(std::numeric_limits<T>::max()) &&
          static_cast<long double>(n) >= static_cast<long double>(std::numeric_limits<T>::min()))
        return std::nullopt;
    }
    return erreur_valeur(v, nom_type);
  }
  return erreur_type(v, nom_type);
}

}  // namespace

std::uint32_t Arguments::u32(std::string_view cle) const {
  const Json& v = *chercher(cle, true);
  if (auto p = probleme_entier<std::uint32_t>(v, "u32")) refuser(cle, *p);
  // The range check has passed, so the cast keeps the exact value whichever way the number is
  // stored.
  return static_cast<std::uint32_t>(v.is_number_unsigned() ? v.get<std::uint64_t>() : v.get<std::int64_t>());
}

std::optional<std::uint32_t> Arguments::u32_opt(std::string_view cle) const {
  const Json* v = chercher(cle, false);
  if (!v || v->is_null()) return std::nullopt;
  return u32(cle);
}

std::optional<std::uint64_t> Arguments::u64_opt(std::string_view cle) const {
  const Json* v = chercher(cle, false);
  if (!v || v->is_null()) return std::nullopt;
  if (auto p = probleme_entier<std::uint64_t>(*v, "u64")) refuser(cle, *p);
  return v->is_number_unsigned() ? v->get<std::uint64_t>() : static_cast<std::uint64_t>(v->get<std::int64_t>());
}

std::int64_t Arguments::i64(std::string_view cle) const {
  const Json& v = *chercher(cle, true);
  // A number stored as unsigned is refused above 9223372036854775807, so the conversion below
  // cannot wrap to a negative.
  if (auto p = probleme_entier<std::int64_t>(v, "i64")) refuser(cle, *p);
  return v.is_number_unsigned() ? static_cast<std::int64_t>(v.get<std::uint64_t>()) : v.get<std::int64_t>();
}

// An empty array gives an empty vector, not none. One bad element refuses the whole argument, and
// the error names the key, not the position.
std::optional<std::vector<std::uint8_t>> Arguments::octets_opt(std::string_view cle) const {
  const Json* v = chercher(cle, false);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_array()) refuser(cle, erreur_type(*v, "a sequence"));
  std::vector<std::uint8_t> octets;
  octets.reserve(v->size());
  for (const Json& e : *v) {
    if (auto p = probleme_entier<std::uint8_t>(e, "u8")) refuser(cle, *p);
    octets.push_back(static_cast<std::uint8_t>(e.is_number_unsigned() ? e.get<std::uint64_t>() : e.get<std::int64_t>()));
  }
  return octets;
}

Json Arguments::valeur(std::string_view cle) const { return *chercher(cle, true); }

std::optional<Json> Arguments::valeur_opt(std::string_view cle) const {
  const Json* v = chercher(cle, false);
  if (!v || v->is_null()) return std::nullopt;
  return *v;
}

commun::ReponseJeton Arguments::jeton(std::string_view cle) const {
  auto lu = commun::lire_reponse_jeton(*chercher(cle, true));
  if (!lu) refuser(cle, lu.erreur());
  return std::move(lu).valeur();
}

CanalImages Arguments::canal(std::string_view cle) const {
  // The page's channel object travels as {"__canal__": id}.
  const Json& v = *chercher(cle, true);
  // For a value that is not an object, end() is only a placeholder: the test below checks
  // is_object first and never dereferences it.
  const auto id = v.is_object() ? v.find("__canal__") : v.end();
  if (!v.is_object() || id == v.end() || !id->is_number_unsigned())
    refuser(cle, erreur_type(v, "a frame channel"));
  // Calling an empty std::function would throw bad_function_call, so a call without a resolver is
  // treated as naming an unknown channel.
  auto canal = canaux_ ? canaux_(id->get<std::uint64_t>()) : std::nullopt;
  if (!canal) refuser(cle, "canal d'images inconnu");
  return *canal;
}

// Each registration fills exactly one of the three bodies, which is how the dispatcher tells the
// kinds apart. Registering a name again replaces its earlier entry.
void Registre::sync(std::string nom, CorpsSync corps) { commandes_[std::move(nom)] = {std::move(corps), {}, {}}; }

void Registre::sync_differe(std::string nom, CorpsDiffere corps) {
  commandes_[std::move(nom)] = {{}, std::move(corps), {}};
}

void Registre::async(std::string nom, CorpsAsync corps) { commandes_[std::move(nom)] = {{}, {}, std::move(corps)}; }

// A deferred command reports sync, since its body also runs on the dispatcher's thread.
std::optional<Registre::Mode> Registre::mode(std::string_view nom) const {
  auto it = commandes_.find(std::string(nom));
  if (it == commandes_.end()) return std::nullopt;
  return it->second.async ? Mode::async : Mode::sync;
}

std::vector<std::string> Registre::noms() const {
  std::vector<std::string> n;
  for (const auto& [nom, _] : commandes_) n.push_back(nom);
  std::sort(n.begin(), n.end());
  return n;
}

bool Registre::traiter_commande(Appel appel) {
  auto it = commandes_.find(appel.commande);
  // Nothing has been answered at this point, so the refusal is left to the caller.
  if (it == commandes_.end()) return false;
  const Commande& commande = it->second;

  if (commande.sync) {
    Reponse reponse = Reponse::nul();
    try {
      reponse = commande.sync(Arguments(appel.commande, appel.charge, appel.canaux));
    } catch (const std::exception& e) {
      reponse = Reponse::erreur(e.what());
    }
    // Answering outside the try means that an exception from the responder cannot trigger a second
    // answer.
    appel.repondeur->repondre(std::move(reponse));
    return true;
  }

  if (commande.differe) {
    // The callback shares ownership of the responder, so it can answer after this function has
    // returned. The argument reader is gone by then, so the body must copy what it needs later.
    auto repondeur = appel.repondeur;
    try {
      commande.differe(Arguments(appel.commande, appel.charge, appel.canaux),
                       [repondeur](Reponse r) { repondeur->repondre(std::move(r)); });
    } catch (const std::exception& e) {
      // Raised while decoding, before the body started anything that would answer.
      repondeur->repondre(Reponse::erreur(e.what()));
    }
    return true;
  }

  // The body is called here, as the call arrives; its task runs on the runtime. The call and its
  // arguments stay in one place until the task has answered (the body may keep references).
  struct EnCours {
    // `arguments` refers to the member `appel`, not to the moved-from parameter, so `appel` must
    // stay declared before it. A copy would still point into the original, hence the deleted
    // copies; the heap allocation keeps the address fixed while ownership moves.
    EnCours(Appel a, CorpsAsync c)
        : appel(std::move(a)), corps(std::move(c)), arguments(appel.commande, appel.charge, appel.canaux) {}
    EnCours(const EnCours&) = delete;
    EnCours& operator=(const EnCours&) = delete;
    Appel appel;
    // A capturing coroutine lambda keeps its captures in the function object, so this copy must
    // live as long as the task.
    CorpsAsync corps;
    Arguments arguments;
  };
  auto en_cours = std::make_unique<EnCours>(std::move(appel), commande.async);
  std::optional<plateforme::Tache<Reponse>> tache;
  try {
    // A plain function that decodes before returning its coroutine throws here and is answered at
    // once; what the coroutine itself throws surfaces at the co_await below.
    tache.emplace(en_cours->corps(en_cours->arguments));
  } catch (const std::exception& e) {
    en_cours->appel.repondeur->repondre(Reponse::erreur(e.what()));
    return true;
  }
  // The lambda captures nothing, because its closure is destroyed at the end of this statement.
  // Parameters are moved into the coroutine frame and live until the task ends.
  runtime_.lancer([](std::unique_ptr<EnCours> en_cours, plateforme::Tache<Reponse> tache) -> plateforme::Tache<void> {
    Reponse reponse = Reponse::nul();
    try {
      reponse = co_await std::move(tache);
    } catch (const std::exception& e) {
      reponse = Reponse::erreur(e.what());
    }
    en_cours->appel.repondeur->repondre(std::move(reponse));
  }(std::move(en_cours), std::move(*tache)));
  return true;
}

}  // namespace soriel::pont
