/*
 * Turns JSON replies into typed results, or into a message naming the first problem found. Token
 * and entry replies arrive as an already parsed DOM and are checked field by field, the entry
 * reader passing its nested token to the token reader. Error bodies arrive as raw text and go
 * through a SAX handler, which stops the parse by returning false and leaves its reason for the
 * caller to collect.
 */
#include "soriel_commun/reponses.hpp"

#include <array>
#include <vector>

#include "soriel_commun/erreurs_json.hpp"

namespace soriel::commun {
namespace {

using json = nlohmann::json;

// The order counts three times: as positions in the array form, as slots of `champs`, and as the
// initializer order of ReponseJeton. It also decides which missing field is reported first.
constexpr std::array<std::string_view, 4> CHAMPS_JETON = {"jeton", "url_livekit", "identite", "salle"};

// Reads the top-level object or one-element array of an error body, noticing a repeated `erreur`
// (which a DOM parse would silently collapse).
class LecteurErreur : public nlohmann::json_sax<json> {
 public:
  std::optional<std::string> erreur;
  std::string probleme;

  bool null() override { return valeur(json(nullptr)); }
  bool boolean(bool b) override { return valeur(json(b)); }
  bool number_integer(number_integer_t n) override { return valeur(json(n)); }
  bool number_unsigned(number_unsigned_t n) override { return valeur(json(n)); }
  bool number_float(number_float_t n, const string_t&) override { return valeur(json(n)); }
  bool string(string_t& s) override { return valeur(json(s)); }
  // JSON text never produces this event; the override exists because the base method is pure
  // virtual.
  bool binary(binary_t&) override { return valeur(json("binary")); }

  bool start_object(std::size_t) override {
    // The check runs before the depth grows, because concerne_erreur looks at the container
    // holding the new value.
    if (profondeur_ == 0) racine_objet_ = true;
    else if (!demarrer_valeur_composee("map")) return false;
    ++profondeur_;
    return true;
  }
  bool key(string_t& cle) override {
    // A deeper key clears the flag, so in {"d":{"erreur":1}} the inner 1 is ignored.
    cle_erreur_ = profondeur_ == 1 && racine_objet_ && cle == "erreur";
    return true;
  }
  bool end_object() override { return fin_composee(); }
  bool start_array(std::size_t) override {
    if (profondeur_ == 0) racine_objet_ = false;
    else if (!demarrer_valeur_composee("sequence")) return false;
    ++profondeur_;
    return true;
  }
  bool end_array() override { return fin_composee(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    probleme = e.what();
    return false;
  }

 private:
  int profondeur_ = 0;
  bool racine_objet_ = false;
  bool cle_erreur_ = false;
  std::size_t elements_ = 0;

  bool concerne_erreur() const {
    // In a root array each element stands for `erreur`; in a root object only the value after that
    // key does.
    return profondeur_ == 1 && (racine_objet_ ? cle_erreur_ : true);
  }
  bool valeur(const json& v) {
    if (profondeur_ == 0) {
      probleme = erreur_type(v, "struct ReponseErreur");
      return false;
    }
    if (!concerne_erreur()) return true;
    // The parse stops at the second element, so ["a","b","c"] is reported with length 2.
    if (!racine_objet_ && ++elements_ > 1) {
      probleme = erreur_longueur(elements_, "struct ReponseErreur with 1 element");
      return false;
    }
    // Tested before the type, so {"erreur":"a","erreur":5} is reported as a duplicate.
    if (racine_objet_ && erreur) {
      probleme = erreur_champ_double("erreur");
      return false;
    }
    if (!v.is_string()) {
      probleme = erreur_type(v, "a string");
      return false;
    }
    erreur = v.get<std::string>();
    cle_erreur_ = false;
    return true;
  }
  // An object or array has no value yet when it opens, so the message carries only its kind.
  bool demarrer_valeur_composee(std::string_view sorte) {
    if (concerne_erreur()) {
      probleme = "invalid type: " + std::string(sorte) + ", expected a string";
      return false;
    }
    return true;
  }
  bool fin_composee() {
    --profondeur_;
    return true;
  }
};

}  // namespace

Resultat<ReponseJeton> lire_reponse_jeton(const json& v) {
  std::array<std::optional<std::string>, 4> champs;
  if (v.is_array()) {
    if (v.size() != 4)
      return Erreur{erreur_longueur(v.size(), v.size() < 4 ? "struct ReponseJeton with 4 elements"
                                                           : "fewer elements in array")};
    for (std::size_t i = 0; i < 4; ++i) {
      if (!v[i].is_string()) return Erreur{erreur_type(v[i], "a string")};
      champs[i] = v[i].get<std::string>();
    }
  } else if (v.is_object()) {
    // Unknown keys match no name and are skipped. The default json object iterates in sorted key
    // order, so with two wrong types `identite` is reported before `jeton`.
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < 4; ++i) {
        if (it.key() != CHAMPS_JETON[i]) continue;
        if (!it.value().is_string()) return Erreur{erreur_type(it.value(), "a string")};
        champs[i] = it.value().get<std::string>();
      }
    }
    for (std::size_t i = 0; i < 4; ++i)
      if (!champs[i]) return Erreur{erreur_champ_manquant(CHAMPS_JETON[i])};
  } else {
    return Erreur{erreur_type(v, "struct ReponseJeton")};
  }
  // Both accepted shapes have filled all four slots by now, so each dereference finds a value.
  return ReponseJeton{std::move(*champs[0]), std::move(*champs[1]), std::move(*champs[2]), std::move(*champs[3])};
}

Resultat<ReponseErreur> lire_reponse_erreur(std::string_view corps) {
  // The parser would stop at a NUL as at the end of the text and take what follows for nothing.
  if (corps.find('\0') != std::string_view::npos) return Erreur{"invalid JSON"};
  LecteurErreur lecteur;
  bool lu = false;
  try {
    // The final true makes the parse strict: text after the value, as in {"erreur":"x"} zz, fails
    // it.
    lu = json::sax_parse(corps.begin(), corps.end(), &lecteur, json::input_format_t::json, true);
  } catch (const json::exception&) {  // a number past the range of a double
    return Erreur{"invalid JSON"};
  }
  if (!lu) return Erreur{lecteur.probleme.empty() ? "invalid JSON" : lecteur.probleme};
  if (!lecteur.erreur) return Erreur{erreur_champ_manquant("erreur")};
  return ReponseErreur{std::move(*lecteur.erreur)};
}

Resultat<ReponseEntrer> lire_reponse_entrer(const json& v) {
  if (!v.is_object()) return Erreur{erreur_type(v, "struct ReponseEntrer")};
  ReponseEntrer r;
  // Returns the error, so an empty optional means success and `cible` has been written.
  auto texte = [&](const char* cle, std::string& cible) -> std::optional<std::string> {
    auto it = v.find(cle);
    if (it == v.end()) return erreur_champ_manquant(cle);
    if (!it->is_string()) return erreur_type(*it, "a string");
    cible = it->get<std::string>();
    return std::nullopt;
  };
  for (auto [cle, cible] : {std::pair<const char*, std::string*>{"jeton_participant", &r.jeton_participant},
                            {"identite", &r.identite}, {"statut", &r.statut}})
    if (auto e = texte(cle, *cible)) return Erreur{*e};
  auto hote = v.find("hote");
  if (hote == v.end()) return Erreur{erreur_champ_manquant("hote")};
  if (!hote->is_boolean()) return Erreur{erreur_type(*hote, "a boolean")};
  r.hote = hote->get<bool>();
  // Absent and null both leave the title unset; any other non-string is an error.
  if (auto titre = v.find("titre"); titre != v.end() && !titre->is_null()) {
    if (!titre->is_string()) return Erreur{erreur_type(*titre, "a string")};
    r.titre = titre->get<std::string>();
  }
  // A null must be filtered here, since lire_reponse_jeton refuses it. Errors from that reader
  // pass through unchanged, without saying that they concern `livekit`.
  if (auto livekit = v.find("livekit"); livekit != v.end() && !livekit->is_null()) {
    auto jeton = lire_reponse_jeton(*livekit);
    if (!jeton) return Erreur{jeton.erreur()};
    r.livekit = std::move(*jeton);
  }
  return r;
}

}  // namespace soriel::commun
