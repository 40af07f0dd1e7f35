/*
 * Decides whether a manifest offers something to install and whether the downloaded bytes are what
 * it announced. lire_manifeste yields the version, address and signature, and verifier_paquet
 * later takes that same result with the package. The version is thus checked twice: against the
 * running one, then against the signed comment.
 */
#include "maj/manifeste.hpp"

#include "pont/json.hpp"

namespace soriel::maj {

namespace {
const std::string MANIFESTE = "manifeste de mise à jour ";
}

// Version 1.2.0 gives "orvel-soriel 1.2.0 linux-x86_64"; the comparison is exact, so a different
// space or spelling refuses the package.
std::string commentaire_attendu(std::string_view version) {
  return "orvel-soriel " + std::string(version) + " " + std::string(PLATEFORME);
}

std::optional<std::string> verifier_paquet(std::string_view paquet, const MajTrouvee& maj, const ClePublique& cle) {
  auto commentaire = verifier_signature(paquet, maj.signature, cle);
  if (!commentaire) return commentaire.erreur();
  if (*commentaire != commentaire_attendu(maj.version))
    return "paquet de mise à jour refusé : signé comme « " + *commentaire + " », annoncé comme la version " + maj.version;
  return std::nullopt;
}

Resultat<std::optional<MajTrouvee>> lire_manifeste(std::string_view texte, const Version& actuelle) {
  auto lu = pont::lire_json_exterieur(texte);
  if (!lu) return Erreur{MANIFESTE + "illisible : " + lu.erreur()};
  const pont::Json& m = *lu;
  if (!m.is_object()) return Erreur{MANIFESTE + "illisible : un objet JSON était attendu"};
  const auto version = m.find("version");
  if (version == m.end() || !version->is_string()) return Erreur{MANIFESTE + "sans version"};
  const auto offerte = lire_version(version->get<std::string>());
  if (!offerte) return Erreur{MANIFESTE + ": version invalide « " + version->get<std::string>() + " »"};
  // An equal version is no update either. This comes before the package is looked at, so an
  // up-to-date program reports no error when its platform is absent from the manifest.
  if (*offerte <= actuelle) return std::optional<MajTrouvee>{};

  // Without "platforms", the address and signature are read from the top-level object.
  const pont::Json* entree = &m;
  if (const auto plateformes = m.find("platforms"); plateformes != m.end()) {
    const auto p = plateformes->is_object() ? plateformes->find(PLATEFORME) : plateformes->end();
    if (!plateformes->is_object() || p == plateformes->end())
      return Erreur{MANIFESTE + ": aucun paquet pour " + std::string(PLATEFORME)};
    entree = &*p;
  }
  // end() stands both for a missing key and for an entry that is not an object, so one test below
  // covers the two.
  const auto url = entree->is_object() ? entree->find("url") : entree->end();
  const auto signature = entree->is_object() ? entree->find("signature") : entree->end();
  if (url == entree->end() || !url->is_string() || signature == entree->end() || !signature->is_string())
    return Erreur{MANIFESTE + ": paquet sans adresse ou sans signature"};
  if (!url->get<std::string>().starts_with("https://"))
    return Erreur{MANIFESTE + ": l'adresse du paquet n'est pas en https"};
  // The version is kept as the manifest spells it, because commentaire_attendu rebuilds the signed
  // comment from that text.
  return std::optional<MajTrouvee>{MajTrouvee{version->get<std::string>(), url->get<std::string>(),
                                              signature->get<std::string>()}};
}

}  // namespace soriel::maj
