#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "maj/minisign.hpp"
#include "maj/version_semantique.hpp"
#include "soriel_commun/resultat.hpp"

namespace soriel::maj {

// This build's key in the manifest's "platforms".
inline constexpr std::string_view PLATEFORME = "linux-x86_64";

// A newer version offered by the update server.
struct MajTrouvee {
  std::string version;
  std::string url;        // the package, https
  std::string signature;  // minisign, as the manifest gives it
};

// Reads the update server's manifest: the offered package when its version is newer than
// `actuelle`, none when it is not.
Resultat<std::optional<MajTrouvee>> lire_manifeste(std::string_view texte, const Version& actuelle);

// The trusted comment a package's signature must carry: it binds the signed bytes to their
// version and platform, so that an older signed package cannot be offered as a newer one.
std::string commentaire_attendu(std::string_view version);

// Checks downloaded package bytes: the signature with the built-in key, and a trusted comment
// naming the offered version for this platform. An error text when either fails.
std::optional<std::string> verifier_paquet(std::string_view paquet, const MajTrouvee& maj, const ClePublique& cle);

}  // namespace soriel::maj
