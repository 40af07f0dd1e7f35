#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "soriel_commun/resultat.hpp"

namespace soriel::maj {

// A minisign public key (Ed25519).
struct ClePublique {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> cle{};
};

// The key from the text of a minisign public-key file, or from that text in base64 (the form of
// the build setting).
Resultat<ClePublique> lire_cle_publique(std::string_view texte);

// Checks a minisign signature of `donnees` (the signature file's text, or that text in base64):
// the signature with `cle`, both for a prehashed and a legacy signature, and the global signature
// that binds the trusted comment to it. Answers the trusted comment.
Resultat<std::string> verifier_signature(std::string_view donnees, std::string_view signature, const ClePublique& cle);

}  // namespace soriel::maj
