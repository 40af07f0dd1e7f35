/*
 * Reads minisign public keys and checks minisign signatures with libsodium. Both kinds of text are
 * unwrapped from optional outer base64, split into lines and decoded to fixed-size blocks before
 * any cryptography. A signature is accepted after two checks, one over the data and one over the
 * first signature joined to the trusted comment. The comment is then returned so that the caller
 * can compare it with what it expected.
 */
#include "maj/minisign.hpp"

#include <sodium.h>

#include <optional>
#include <vector>

namespace soriel::maj {

namespace {

const std::string SIGNATURE_INVALIDE = "signature de la mise à jour invalide";

std::optional<std::vector<std::uint8_t>> base64(std::string_view texte) {
  if (texte.empty()) return std::vector<std::uint8_t>{};  // libsodium must not be handed a null buffer
  // Decoded bytes are fewer than the characters they come from, so the text's length is room
  // enough.
  std::vector<std::uint8_t> octets(texte.size());
  std::size_t longueur = 0;
  const char* fin = nullptr;
  // When given an end pointer, the decoder stops at the first foreign character without failing;
  // comparing `fin` with the end is what refuses trailing rubbish.
  if (sodium_base642bin(octets.data(), octets.size(), texte.data(), texte.size(), nullptr, &longueur, &fin,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      fin != texte.data() + texte.size())
    return std::nullopt;
  octets.resize(longueur);
  return octets;
}

// The lines are views into `texte`, which must outlive them. A final newline adds no empty line:
// "a\n" gives one line, "a\n\nb" gives three.
std::vector<std::string_view> lignes(std::string_view texte) {
  std::vector<std::string_view> sortie;
  while (!texte.empty()) {
    const auto fin = texte.find('\n');
    std::string_view ligne = texte.substr(0, fin);
    if (!ligne.empty() && ligne.back() == '\r') ligne.remove_suffix(1);
    sortie.push_back(ligne);
    if (fin == std::string_view::npos) break;
    texte.remove_prefix(fin + 1);
  }
  return sortie;
}

// The file's text, whether given as such or in base64.
std::optional<std::string> texte_fichier(std::string_view texte) {
  while (!texte.empty() && (texte.back() == '\n' || texte.back() == '\r' || texte.back() == ' ')) texte.remove_suffix(1);
  if (texte.starts_with("untrusted comment:")) return std::string(texte);
  auto octets = base64(texte);
  if (!octets) return std::nullopt;
  return std::string(octets->begin(), octets->end());
}

bool init_sodium() {
  // sodium_init answers 1 when the library is already set up, so only a negative value is a
  // failure. The static makes it run once, even with several threads.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

Resultat<ClePublique> lire_cle_publique(std::string_view texte) {
  const auto fichier = texte_fichier(texte);
  const auto l = fichier ? lignes(*fichier) : std::vector<std::string_view>{};
  std::optional<std::vector<std::uint8_t>> octets;
  if (l.size() >= 2 && l[0].starts_with("untrusted comment:")) octets = base64(l[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key's identifier and 32 for the Ed25519 key,
  // copied out in that order below.
  if (!octets || octets->size() != 42 || (*octets)[0] != 'E' || (*octets)[1] != 'd')
    return Erreur{"clé publique de mise à jour illisible"};
  ClePublique cle;
  std::copy(octets->begin() + 2, octets->begin() + 10, cle.id.begin());
  std::copy(octets->begin() + 10, octets->end(), cle.cle.begin());
  return cle;
}

Resultat<std::string> verifier_signature(std::string_view donnees, std::string_view signature, const ClePublique& cle) {
  if (!init_sodium()) return Erreur{"vérification de signature indisponible"};
  const auto fichier = texte_fichier(signature);
  if (!fichier) return Erreur{SIGNATURE_INVALIDE + " : illisible"};
  const auto l = lignes(*fichier);
  constexpr std::string_view FIABLE = "trusted comment: ";
  if (l.size() < 4 || !l[0].starts_with("untrusted comment:") || !l[2].starts_with(FIABLE))
    return Erreur{SIGNATURE_INVALIDE + " : format inconnu"};
  const auto sig = base64(l[1]);
  const auto globale = base64(l[3]);
  // 74 bytes are the same 2 and 8 followed by a 64-byte signature. The sizes must be checked
  // before the fixed offsets used below.
  if (!sig || sig->size() != 74 || !globale || globale->size() != 64)
    return Erreur{SIGNATURE_INVALIDE + " : format inconnu"};
  // "ED" signs the 64-byte BLAKE2b hash of the data, "Ed" the data itself. The letters' case alone
  // tells them apart.
  const bool prehache = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool ancienne = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehache && !ancienne) return Erreur{SIGNATURE_INVALIDE + " : algorithme inconnu"};
  // The identifier only gives a clearer message for the wrong key; acceptance rests on the
  // signatures.
  if (!std::equal(cle.id.begin(), cle.id.end(), sig->begin() + 2))
    return Erreur{SIGNATURE_INVALIDE + " : faite avec une autre clé"};

  const std::uint8_t* signature_brute = sig->data() + 10;
  bool valide;
  if (prehache) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> empreinte{};
    crypto_generichash(empreinte.data(), empreinte.size(), reinterpret_cast<const unsigned char*>(donnees.data()),
                       donnees.size(), nullptr, 0);
    valide = crypto_sign_verify_detached(signature_brute, empreinte.data(), empreinte.size(), cle.cle.data()) == 0;
  } else {
    valide = crypto_sign_verify_detached(signature_brute, reinterpret_cast<const unsigned char*>(donnees.data()),
                                         donnees.size(), cle.cle.data()) == 0;
  }
  if (!valide) return Erreur{SIGNATURE_INVALIDE};

  const std::string_view commentaire = l[2].substr(FIABLE.size());
  // The second signature covers the 64 raw signature bytes followed by the comment without its
  // prefix. A comment taken from another package's signature therefore fails here, even when both
  // were made with the same key.
  std::vector<std::uint8_t> lie(signature_brute, signature_brute + 64);
  lie.insert(lie.end(), commentaire.begin(), commentaire.end());
  if (crypto_sign_verify_detached(globale->data(), lie.data(), lie.size(), cle.cle.data()) != 0)
    return Erreur{SIGNATURE_INVALIDE + " : commentaire de confiance altéré"};
  return std::string(commentaire);
}

}  // namespace soriel::maj
