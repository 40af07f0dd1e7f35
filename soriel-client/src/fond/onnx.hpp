#pragma once
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace soriel::fond {

// What the segmentation engine reads of an ONNX model: the main graph's nodes, its constant tensors
// (32-bit floats and 64-bit integers) and the shapes of its inputs and outputs. Nothing else of the
// format is kept.

inline constexpr int ONNX_FLOAT = 1;
inline constexpr int ONNX_INT64 = 7;

struct TenseurOnnx {
  int type = 0;
  std::vector<std::int64_t> forme;
  std::vector<float> flottants;      // type ONNX_FLOAT
  std::vector<std::int64_t> entiers;  // type ONNX_INT64
};

struct AttributOnnx {
  std::int64_t entier = 0;
  float flottant = 0;
  std::string texte;
  std::vector<std::int64_t> entiers;
  std::vector<float> flottants;
};

struct NoeudOnnx {
  std::string type;
  std::string domaine;
  std::vector<std::string> entrees, sorties;
  std::map<std::string, AttributOnnx> attributs;

  const AttributOnnx* attribut(const std::string& nom) const {
    auto it = attributs.find(nom);
    return it == attributs.end() ? nullptr : &it->second;
  }
};

struct ValeurOnnx {
  std::string nom;
  int type = 0;
  std::vector<std::int64_t> forme;  // -1 for a dimension without a fixed size
};

struct ModeleOnnx {
  std::vector<NoeudOnnx> noeuds;
  std::map<std::string, TenseurOnnx> constantes;
  std::vector<ValeurOnnx> entrees;  // without the constants some writers also list as inputs
  std::vector<ValeurOnnx> sorties;
};

// Reads the serialised model; throws std::runtime_error with a French text on bytes it cannot read.
ModeleOnnx lire_onnx(std::span<const std::uint8_t> octets);

}  // namespace soriel::fond
