#pragma once
#include <cstdint>
#include <span>

#include "fond/detourage.hpp"

namespace soriel::fond {

// The segmentation model linked into the executable (ONNX, input `pixel_values` [1,3,256,256],
// output `alphas` [1,1,256,256]).
std::span<const std::uint8_t> modele_integre();

// Loads ONNX bytes with OpenCV's dnn module. The bytes must outlive the loader's use.
ChargeurReseau chargeur_opencv(std::span<const std::uint8_t> modele);

}  // namespace soriel::fond
