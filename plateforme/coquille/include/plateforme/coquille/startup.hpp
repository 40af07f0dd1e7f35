#pragma once
#include <string_view>

namespace plateforme::coquille {

// One debug line "démarrage : <step> à <ms> ms" on the shell's logger, counted from the exec of
// the process (to the kernel's 10 ms tick), so that a slow start can be read step by step.
void mark_startup(std::string_view step);

}  // namespace plateforme::coquille
