#pragma once
#include <cstdint>
#include <span>

#include "fond/detourage.hpp"

namespace soriel::fond {

// The segmentation model linked into the executable (ONNX, input `pixel_values` [1,3,256,256],
// output `alphas` [1,1,256,256]).
std::span<const std::uint8_t> modele_integre();

// Runs ONNX bytes with XNNPACK on the calling thread. The graph is read by our own ONNX reader and
// rebuilt from XNNPACK's operators (channels last), so only the operations a segmentation network
// of this kind uses are taken: Conv (plain, grouped, depthwise), ConvTranspose, Relu, HardSwish,
// Sigmoid, Add, Mul, ReduceMean over the picture, Resize (linear), and a Transpose from an input
// with its channels last. Any other operation fails the load with its name. The bytes must
// outlive the loader's use.
ChargeurReseau chargeur_xnnpack(std::span<const std::uint8_t> modele);

}  // namespace soriel::fond
