#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace plateforme::coquille {

// A URL as the WHATWG URL standard parses and writes it back (what a browser's `new URL(x).href`
// gives). Only non-special schemes are handled (custom schemes such as deep links); http, https,
// ws, wss, ftp and file give none, as does anything that is not a valid URL or not UTF-8.
struct Url {
  std::string scheme;  // lower case, without ':'
  std::string href;    // the serialisation
};
std::optional<Url> parse_url(std::string_view input);

}  // namespace plateforme::coquille
