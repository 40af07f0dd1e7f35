#include <string_view>

#include "plateforme/http.hpp"

// The PEM bundle made at build time, placed as it is in read-only data.
__asm__(
    ".section .rodata\n"
    ".balign 16\n"
    "plateforme_http_racines_debut:\n"
    ".incbin \"" RACINES_PEM "\"\n"
    "plateforme_http_racines_fin:\n"
    ".byte 0\n"
    ".previous\n");

extern "C" const char plateforme_http_racines_debut[];
extern "C" const char plateforme_http_racines_fin[];

namespace plateforme::http {

std::string_view racines_integrees() {
  return {plateforme_http_racines_debut,
          static_cast<std::size_t>(plateforme_http_racines_fin - plateforme_http_racines_debut)};
}

}  // namespace plateforme::http
