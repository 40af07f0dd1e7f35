#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace soriel::commun {

inline constexpr std::string_view ALPHABET_CODE = "abcdefghjkmnpqrstuvwxyz23456789";

// True when `code` is already canonical: 3-4-3 characters of the alphabet joined by '-'.
bool est_code_valide(std::string_view code);

// Finds the canonical code in whatever the user typed or clicked (code, code without dashes, link).
std::optional<std::string> normaliser_code(std::string_view saisie);

}  // namespace soriel::commun
