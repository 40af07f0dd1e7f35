#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace soriel::fichiers {

// The address of a file path on the server: the server without its trailing "/" followed by the
// path, when the path is a "/api/v1/fichiers" one (or, with `exports`, a transcript export or an
// attendance report) and leads nowhere else; none otherwise.
std::optional<std::string> url_fichiers(std::string_view serveur, std::string_view chemin, bool exports);

}  // namespace soriel::fichiers
