#pragma once
#include "fond/detourage.hpp"

namespace soriel::fond {

// The segmentation network from its module, mapped at the first call (XNNPACK and the model
// weigh some 3 MB that a program without a background effect never needs). The module is looked
// for beside the program, then in <prefix>/lib/orvel-soriel for <prefix>/bin, then where the build
// put it; once mapped it stays. A module that cannot be loaded fails the call with the loader's
// reason, and the next call tries again.
ChargeurReseau chargeur_module();

}  // namespace soriel::fond
