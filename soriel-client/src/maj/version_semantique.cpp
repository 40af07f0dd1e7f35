/*
 * Reads version texts strictly and orders them. lire_version peels the text from its end: the
 * build data, then the pre-release, then exactly three numbers. The comparison relies on what the
 * reading guarantees, namely that pre-release identifiers are not empty and that numeric ones have
 * no leading zero.
 */
#include "maj/version_semantique.hpp"

#include <charconv>
#include <tuple>

namespace soriel::maj {

namespace {

bool numerique(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::uint64_t> nombre(std::string_view s) {
  // "0" is a number, "01" is not.
  if (!numerique(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // A value above 64 bits, from 18446744073709551616 on, is refused rather than wrapped.
  if (ec != std::errc{} || fin != s.data() + s.size()) return std::nullopt;
  return n;
}

bool identifiant(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
                           std::string_view::npos;
}

std::vector<std::string_view> couper(std::string_view s, char separateur) {
  std::vector<std::string_view> parties;
  for (;;) {
    const auto p = s.find(separateur);
    // Empty parts are kept, so "1..2" gives "1", "" and "2" and the callers can refuse it.
    parties.push_back(s.substr(0, p));
    if (p == std::string_view::npos) return parties;
    s.remove_prefix(p + 1);
  }
}

}  // namespace

std::optional<Version> lire_version(std::string_view texte) {
  if (texte.starts_with('v')) texte.remove_prefix(1);
  // Cut off first because build data may contain "-": "1.0.0+a-b" has no pre-release.
  if (const auto plus = texte.find('+'); plus != std::string_view::npos) {
    for (auto id : couper(texte.substr(plus + 1), '.'))
      if (!identifiant(id)) return std::nullopt;
    texte = texte.substr(0, plus);
  }
  Version v;
  if (const auto moins = texte.find('-'); moins != std::string_view::npos) {
    for (auto id : couper(texte.substr(moins + 1), '.')) {
      // "rc.01" is refused, "rc.0a" is accepted.
      if (!identifiant(id) || (numerique(id) && !nombre(id))) return std::nullopt;
      v.pre.emplace_back(id);
    }
    texte = texte.substr(0, moins);
  }
  const auto noyau = couper(texte, '.');
  if (noyau.size() != 3) return std::nullopt;
  const auto a = nombre(noyau[0]), b = nombre(noyau[1]), c = nombre(noyau[2]);
  if (!a || !b || !c) return std::nullopt;
  v.majeure = *a;
  v.mineure = *b;
  v.correctif = *c;
  return v;
}

std::strong_ordering Version::operator<=>(const Version& autre) const {
  if (auto c = std::tie(majeure, mineure, correctif) <=> std::tie(autre.majeure, autre.mineure, autre.correctif); c != 0)
    return c;
  // false sorts before true, so the side without a pre-release is the greater: 1.0.0-rc < 1.0.0.
  if (pre.empty() || autre.pre.empty()) return pre.empty() <=> autre.pre.empty();
  for (std::size_t i = 0; i < pre.size() && i < autre.pre.size(); ++i) {
    // Numeric identifiers sort before the others; two numeric ones compare by length, then digits,
    // so 9 < 10.
    const bool na = numerique(pre[i]), nb = numerique(autre.pre[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    // Numbers without leading zeros: the longer is the larger.
    if (na && nb) c = std::tuple(pre[i].size(), pre[i]) <=> std::tuple(autre.pre[i].size(), autre.pre[i]);
    else if (na != nb) c = na ? std::strong_ordering::less : std::strong_ordering::greater;
    else c = pre[i].compare(autre.pre[i]) <=> 0;
    if (c != 0) return c;
  }
  // All shared identifiers are equal, so the longer list wins: alpha < alpha.1.
  return pre.size() <=> autre.pre.size();
}

}  // namespace soriel::maj
