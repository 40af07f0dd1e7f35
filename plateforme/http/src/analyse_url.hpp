#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace plateforme::http {

// Why the client refuses `url` (not an absolute http or https address), none when it takes it.
// libcurl alone would guess a scheme for "exemple.org/x" and send it in clear.
std::optional<std::string> refus_adresse(std::string_view url);

}  // namespace plateforme::http
