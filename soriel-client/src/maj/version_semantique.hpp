#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace soriel::maj {

// A semantic version (major.minor.patch, an optional pre-release after "-", build data after "+"
// ignored), compared by semantic-versioning precedence: a pre-release comes before its release.
struct Version {
  std::uint64_t majeure = 0, mineure = 0, correctif = 0;
  std::vector<std::string> pre;

  std::strong_ordering operator<=>(const Version& autre) const;
  bool operator==(const Version& autre) const { return (*this <=> autre) == 0; }
};

// An optional leading "v" is accepted.
std::optional<Version> lire_version(std::string_view texte);

}  // namespace soriel::maj
