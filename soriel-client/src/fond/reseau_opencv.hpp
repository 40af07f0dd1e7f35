#pragma once
#include <cstdint>
#include <span>

#include "fond/reseau_xnnpack.hpp"

namespace soriel::fond {

// Loads ONNX bytes with OpenCV's dnn module, the engine the program used before XNNPACK: kept as
// the reference the masks are compared with and timed beside. The bytes must outlive the loader's use.
ChargeurReseau chargeur_opencv(std::span<const std::uint8_t> modele);

}  // namespace soriel::fond
