/*
 * Parses an absolute URL of a non-special scheme and rebuilds it in a normalised form. The text is
 * checked and cleaned, then cut from the outside in: scheme, fragment, query, authority, path.
 * Each part is percent-encoded with its own character set before href is put together again. A
 * refusal at any step gives nullopt, never a partial result.
 */
#include "plateforme/coquille/url.hpp"

#include <cstdint>
#include <vector>

namespace plateforme::coquille {
namespace {

enum class Set { C0, Fragment, Query, Path, Userinfo };

// Tells whether a byte must be escaped. Controls and bytes above '~' are in every set; Path
// extends Query and Userinfo extends Path, so a character added to one reaches the wider ones. '%'
// is in none, which keeps existing escapes from being encoded twice.
bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case Set::C0: return false;
    case Set::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::Path: return in_set(c, Set::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    case Set::Userinfo:
      return in_set(c, Set::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
             c == '|';
  }
  return false;
}

// Works byte by byte: "é", the bytes C3 A9, becomes "%C3%A9".
std::string encode(std::string_view s, Set set) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (in_set(c, set)) {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the sequence; 0 marks a byte that can't start one.
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (!n || i + n > s.size()) return false;
    // Keeps the payload bits of the lead byte. For E2 82 AC, n is 3 and the mask 0x0F leaves 2,
    // then the loop gives 0x82 and finally 0x20AC.
    std::uint32_t cp = n == 1 ? b : b & (0x7Fu >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr std::uint32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates and values past Unicode's end. C0 AF decodes to 0x2F,
    // below the 0x80 that two bytes require.
    if (cp < MIN[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += n;
  }
  return true;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lower(c);
  return out;
}

// Dots written as escapes count too, in either case, or "%2E%2E" would get past the resolution of
// dot segments.
bool single_dot(std::string_view s) { return s == "." || lower_ascii(s) == "%2e"; }
bool double_dot(std::string_view s) {
  const std::string l = lower_ascii(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<Url> parse_url(std::string_view raw) {
  if (!valid_utf8(raw)) return std::nullopt;
  // Leading and trailing C0 controls and spaces go, tabs and line breaks anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  // The views taken below point into this string, so it must stay unchanged until the end.
  std::string in;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') in += c;

  if (in.empty() || !is_alpha(in[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < in.size() && (is_alpha(in[i]) || is_digit(in[i]) || in[i] == '+' || in[i] == '-' || in[i] == '.')) ++i;
  if (i >= in.size() || in[i] != ':') return std::nullopt;
  Url url;
  url.scheme = lower_ascii(std::string_view(in).substr(0, i));
  // Compared after lowering, so "HTTP:" is refused as well.
  for (std::string_view special : {"http", "https", "ws", "wss", "ftp", "file"})
    if (url.scheme == special) return std::nullopt;
  std::string_view rest = std::string_view(in).substr(i + 1);

  // Query and fragment come off first: neither can hold the other's delimiter before it.
  std::optional<std::string> query, fragment;
  if (const auto h = rest.find('#'); h != std::string_view::npos) {
    fragment = encode(rest.substr(h + 1), Set::Fragment);
    rest = rest.substr(0, h);
  }
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    query = encode(rest.substr(q + 1), Set::Query);
    rest = rest.substr(0, q);
  }

  std::optional<std::string> host;
  std::string userinfo, port, opaque_path;
  bool opaque = false;
  std::vector<std::string> path;

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    // The last '@' ends the credentials: in "a@b@h" the user is "a@b", written "a%40b", and the
    // host is "h".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view cred = authority.substr(0, at);
      authority = authority.substr(at + 1);
      const auto colon = cred.find(':');
      const std::string user = encode(cred.substr(0, colon), Set::Userinfo);
      const std::string pass = colon == std::string_view::npos ? "" : encode(cred.substr(colon + 1), Set::Userinfo);
      // Empty credentials vanish with their '@', and an empty password with its colon: "u:@h"
      // becomes "u@h".
      if (!user.empty() || !pass.empty()) userinfo = user + (pass.empty() ? "" : ":" + pass) + "@";
      if (authority.empty()) return std::nullopt;
    }
    if (authority.starts_with('[')) return std::nullopt;  // address literals are not handled here
    std::string_view host_text = authority;
    if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
      host_text = authority.substr(0, colon);
      const std::string_view p = authority.substr(colon + 1);
      if (!p.empty()) {
        std::uint32_t n = 0;
        for (char c : p) {
          if (!is_digit(c)) return std::nullopt;
          n = n * 10 + static_cast<std::uint32_t>(c - '0');
          // Checked at each digit, so n is at most 65535 before the next multiplication and can't
          // overflow. Leading zeros go: "0080" gives 80.
          if (n > 65535) return std::nullopt;
        }
        port = std::to_string(n);
      }
    }
    if (host_text.empty() && (!userinfo.empty() || !port.empty())) return std::nullopt;
    for (unsigned char c : host_text)
      if (forbidden_host(c)) return std::nullopt;
    host = encode(host_text, Set::C0);
  } else if (!rest.starts_with('/')) {
    // Without a leading slash the path is opaque: it isn't split, and its dots and spaces stay as
    // they are.
    opaque = true;
    opaque_path = encode(rest, Set::C0);
  }

  if (!opaque && !rest.empty()) {
    // rest starts with "/": split the segments after it, resolving dot segments.
    std::string_view p = rest.substr(1);
    // "/a/b/../c" goes through [a], [a, b], [a] and [a, c], giving "/a/c". A ".." with nothing
    // left to remove is ignored.
    for (;;) {
      const auto slash = p.find('/');
      const std::string_view seg = p.substr(0, slash);
      const bool last = slash == std::string_view::npos;
      if (double_dot(seg)) {
        if (!path.empty()) path.pop_back();
        // A final dot segment leaves an empty one, which keeps the closing slash: "/a/b/.." gives
        // "/a/".
        if (last) path.emplace_back();
      } else if (single_dot(seg)) {
        if (last) path.emplace_back();
      } else {
        path.push_back(encode(seg, Set::Path));
      }
      if (last) break;
      p = p.substr(slash + 1);
    }
  }

  std::string& out = url.href;
  out = url.scheme + ":";
  if (host) out += "//" + userinfo + *host + (port.empty() ? "" : ":" + port);
  if (opaque) {
    out += opaque_path;
  } else {
    // Without a host, a path starting with an empty segment would print as "//" and read back as
    // an authority. "essai:/.//a" has the segments "" and "a", and keeps its "/." for this reason.
    if (!host && path.size() > 1 && path[0].empty()) out += "/.";
    for (const auto& seg : path) out += "/" + seg;
  }
  // Present but empty differs from absent: "essai:a?" keeps its question mark.
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return url;
}

}  // namespace plateforme::coquille
