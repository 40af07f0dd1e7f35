#include <sodium.h>

#include <cstring>

#include "../propriete.hpp"
#include "maj/minisign.hpp"

namespace {

// A key whose secret half is dropped at once: no input may ever verify against it. Its id is the
// one of the seed signatures, so that inputs reach the cryptographic checks.
soriel::maj::ClePublique cle_sans_secret() {
  soriel::maj::ClePublique cle;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
  if (sodium_init() < 0 || crypto_sign_keypair(cle.cle.data(), secret.data()) != 0) std::abort();
  sodium_memzero(secret.data(), secret.size());
  const unsigned char id[8] = {0x2B, 0x7A, 0x1C, 0x5E, 0x93, 0x04, 0xD6, 0x61};
  std::memcpy(cle.id.data(), id, sizeof id);
  return cle;
}

}  // namespace

// A signature file as the manifest gives it, then a NUL, then the signed bytes; the whole input is
// also read as a public-key file.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* donnees, std::size_t taille) {
  static const auto cle = cle_sans_secret();
  const auto entree = texte(donnees, taille);
  soriel::maj::lire_cle_publique(entree);
  const auto nul = entree.find('\0');
  const auto signature = entree.substr(0, nul);
  const auto signe = nul == std::string_view::npos ? std::string_view() : entree.substr(nul + 1);
  exiger(!soriel::maj::verifier_signature(signe, signature, cle).ok(), "aucune signature ne vérifie sans la clé secrète");
  return 0;
}
