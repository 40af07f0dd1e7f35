/*
 * Splits a signalling address into host, port, path and a TLS flag, then builds the WebSocket
 * request target from those parts. parse_signal_url throws Error on addresses it rejects;
 * rtc_target appends "/rtc" to the parsed path, so it relies on that path having lost its trailing
 * slashes. redact_token takes a finished target and gives back a copy with the token masked, for
 * logs. The functions keep no state between calls.
 */
#include "url.hpp"

#include <algorithm>
#include <cctype>

#include "plateforme/livekit/types.hpp"

namespace plateforme::livekit {

SignalUrl parse_signal_url(std::string_view url) {
  SignalUrl out;
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) throw Error("adresse LiveKit invalide : schéma absent");
  std::string scheme(url.substr(0, scheme_end));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "wss" || scheme == "https") {
    out.tls = true;
  } else if (scheme != "ws" && scheme != "http") {
    throw Error("adresse LiveKit invalide : schéma " + scheme + " non pris en charge");
  }
  std::string_view rest = url.substr(scheme_end + 3);
  // With "host:7443/lk/?x=1" as rest, the authority is "host:7443" and the path goes from
  // "/lk/?x=1" to "/lk/" once the query is cut, then to "/lk" after the slash loop.
  const auto path_start = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_start);
  // substr throws when its start lies past the end, so an address without a path is handled apart.
  std::string_view path = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
  path = path.substr(0, path.find_first_of("?#"));
  if (authority.find('@') != std::string_view::npos) throw Error("adresse LiveKit invalide : identifiants dans l'adresse");
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) throw Error("adresse LiveKit invalide : adresse IPv6 mal formée");
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') throw Error("adresse LiveKit invalide : port incorrect");
      out.port = std::string(after.substr(1));
    }
  } else {
    const auto colon = authority.rfind(':');
    // Without a colon, rfind gives npos and substr keeps the whole authority as the host.
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) out.port = std::string(authority.substr(colon + 1));
  }
  if (out.host.empty()) throw Error("adresse LiveKit invalide : hôte absent");
  // Also covers a colon with nothing after it, as in "host:".
  if (out.port.empty()) out.port = out.tls ? "443" : "80";
  for (char c : out.port)
    if (!std::isdigit(static_cast<unsigned char>(c))) throw Error("adresse LiveKit invalide : port incorrect");
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  out.path = std::string(path);
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The byte 0xE9 gives "%E9": the high four bits first, then the low four.
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

std::string rtc_target(const SignalUrl& url, std::string_view token,
                       const std::map<std::string, std::string>& parameters) {
  std::string target = url.path + "/rtc?access_token=" + percent_encode(token);
  for (const auto& [name, value] : parameters) target += "&" + percent_encode(name) + "=" + percent_encode(value);
  return target;
}

std::string redact_token(std::string_view target) {
  // Only the query's own parameter: the server's path may hold the same letters.
  std::string out(target);
  std::size_t start = out.find('?');
  while (start != std::string::npos) {
    ++start;
    const auto end = std::min(out.find('&', start), out.size());
    constexpr std::string_view KEY = "access_token=";
    if (std::string_view(out).substr(start, end - start).starts_with(KEY)) {
      out.replace(start + KEY.size(), end - start - KEY.size(), "<masqué>");
      // The mask holds no '&', so this search lands on the separator that ends the masked
      // parameter, or on npos, which ends the loop.
      start = out.find('&', start + KEY.size());
    } else {
      start = end < out.size() ? end : std::string::npos;
    }
  }
  return out;
}

}  // namespace plateforme::livekit
