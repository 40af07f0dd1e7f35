#pragma once
#include <string_view>

// The rules on server paths the page hands to native commands, alone so that they can be checked
// (and fuzzed) without the commands around them.
namespace soriel::salle {

// A server path leads only where it says: no control character anywhere, and once
// percent-decoded, its path part (before any "?" or "#") has no control character, no "." or ".."
// segment, no backslash and no "//".
bool chemin_sans_detour(std::string_view chemin);

// "/api/v1/..." or exactly "/sante", and no detour.
bool chemin_api_accepte(std::string_view chemin);

}  // namespace soriel::salle
