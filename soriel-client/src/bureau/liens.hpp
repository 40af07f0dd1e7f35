#pragma once
#include <optional>
#include <string>
#include <vector>

namespace soriel::bureau {

// A deep link in its serialised form (as a browser writes it back); none when the text is not a
// URL of the deep-link scheme.
std::optional<std::string> lien_profond(const std::string& texte);

// The link a second start hands over: only when exactly one argument follows the program path
// and it is a deep link.
std::optional<std::string> lien_de_seconde_instance(const std::vector<std::string>& arguments);

// The link the program was started with: the first argument after the program path that is a
// deep link ("--reduit" may stand beside it).
std::optional<std::string> lien_de_demarrage(const std::vector<std::string>& arguments);

}  // namespace soriel::bureau
