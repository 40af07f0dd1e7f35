#pragma once
#include <map>
#include <string>
#include <string_view>

namespace plateforme::livekit {

// A signalling address taken apart: wss/https → tls; the path has no trailing slash.
struct SignalUrl {
  bool tls = false;
  std::string host;  // without brackets for IPv6
  std::string port;
  std::string path;  // "" or "/prefix"
};

// Accepts ws, wss, http and https; throws Error with a readable text otherwise.
SignalUrl parse_signal_url(std::string_view url);

// The request target of the classic path: "{path}/rtc?access_token=…&…" in a fixed order.
std::string rtc_target(const SignalUrl& url, std::string_view token,
                       const std::map<std::string, std::string>& parameters);

// The target with the token replaced, for logs.
std::string redact_token(std::string_view target);

std::string percent_encode(std::string_view text);

}  // namespace plateforme::livekit
