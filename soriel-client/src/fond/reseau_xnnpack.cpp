/*
 * Turns a parsed ONNX graph into an XNNPACK runtime and runs float tensors through it. The closure
 * from chargeur_xnnpack reads the bytes, initialises XNNPACK, then builds a ReseauXnnpack, whose
 * constructor drives Constructeur in a fixed order: declarer_entree, ajouter for the nodes as
 * listed, terminer. Both classes share one deque of constants, which Constructeur fills and the
 * network keeps while the runtime lives. Recorded shapes stay in ONNX order while four-dimensional
 * data lies channels last, so executer reorders values on the way in and out when the two layouts
 * differ. A graph outside the supported set ends in an exception during loading.
 */
#include "fond/reseau_xnnpack.hpp"

#include <xnnpack.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "fond/onnx.hpp"

extern "C" {
// Only the addresses of these two symbols matter: the model's bytes run from the first up to, but
// not including, the second.
extern const std::uint8_t soriel_modele_detourage_debut[];
extern const std::uint8_t soriel_modele_detourage_fin[];
}

namespace soriel::fond {
namespace {

// Passed as the -INF..INF output range of an operator, it means no clamping: activations are
// separate ONNX nodes and get their own operator.
constexpr float INF = std::numeric_limits<float>::infinity();
// XNNPACK's vector loops may read a little past the end of a tensor they are given.
constexpr std::size_t MARGE = XNN_EXTRA_BYTES / sizeof(float) + 1;

const char* nom_statut(xnn_status s) {
  switch (s) {
    case xnn_status_success: return "succès";
    case xnn_status_uninitialized: return "non initialisé";
    case xnn_status_invalid_parameter: return "paramètre invalide";
    case xnn_status_invalid_state: return "état invalide";
    case xnn_status_unsupported_parameter: return "paramètre non pris en charge";
    case xnn_status_unsupported_hardware: return "processeur non pris en charge";
    case xnn_status_out_of_memory: return "mémoire insuffisante";
  }
  return "erreur inconnue";
}

void verifier(xnn_status s, const std::string& quoi) {
  if (s != xnn_status_success) throw std::runtime_error(quoi + " refusé par XNNPACK (" + nom_statut(s) + ")");
}

// Returns the exception instead of throwing it, so a caller must write `throw refus(...)`; a bare
// call would let the unsupported node through.
std::runtime_error refus(const NoeudOnnx& n, const std::string& raison) {
  return std::runtime_error("opération " + n.type + " non prise en charge : " + raison);
}

std::string texte_forme(const std::vector<std::int64_t>& forme) {
  std::string t = "[";
  for (std::size_t i = 0; i < forme.size(); ++i) t += (i ? "," : "") + std::to_string(forme[i]);
  return t + "]";
}

// An empty shape, ONNX's scalar, gives 1. Dimensions must not be negative, since the cast to
// size_t would turn them into huge counts; produire enforces this for the values that nodes
// compute.
std::size_t nombre(const std::vector<std::int64_t>& forme) {
  std::size_t n = 1;
  for (auto d : forme) n *= static_cast<std::size_t>(d);
  return n;
}

// XNNPACK keeps pictures channels last: an ONNX value of shape [N,C,H,W] is held as [N,H,W,C].
// `brut` marks the one exception, an input the model itself takes channels last.
struct Valeur {
  // XNNPACK's identifier of the value: 0 is the graph's input and 1 its output, the two external
  // identifiers reserved when the subgraph is created.
  std::uint32_t id = 0;
  std::vector<std::int64_t> forme;  // ONNX's shape
  bool brut = false;
};

// The shape as XNNPACK must be told it: [1,3,256,256] becomes {1,256,256,3}. Other ranks, and a
// `brut` value, which is already channels last, pass unchanged.
std::vector<std::size_t> dimensions(const Valeur& v) {
  const auto& f = v.forme;
  if (f.size() == 4 && !v.brut)
    return {static_cast<std::size_t>(f[0]), static_cast<std::size_t>(f[2]), static_cast<std::size_t>(f[3]),
            static_cast<std::size_t>(f[1])};
  return {f.begin(), f.end()};
}

// [N,C,H,W] → [N,H,W,C] and back.
void vers_canaux_derniers(const float* source, float* destination, std::size_t c, std::size_t hw) {
  // With c = 3 and hw = 65536, the first pixel of channel 1 moves from source[65536] to
  // destination[1]. The buffers must not overlap, and each holds one picture of c * hw values.
  for (std::size_t k = 0; k < c; ++k)
    for (std::size_t p = 0; p < hw; ++p) destination[p * c + k] = source[k * hw + p];
}
void vers_canaux_premiers(const float* source, float* destination, std::size_t c, std::size_t hw) {
  for (std::size_t k = 0; k < c; ++k)
    for (std::size_t p = 0; p < hw; ++p) destination[k * hw + p] = source[p * c + k];
}

// The default applies only when the attribute is absent; one that is present is returned whatever
// its length, so callers check the size before indexing.
std::vector<std::int64_t> entiers(const NoeudOnnx& n, const char* nom, std::vector<std::int64_t> defaut) {
  const auto* a = n.attribut(nom);
  return a ? a->entiers : defaut;
}

class ReseauXnnpack;

// Rebuilds the ONNX graph as an XNNPACK subgraph, node by node.
class Constructeur {
 public:
  // Keeps references to the model and to the caller's deque, so both must outlive the builder. The
  // 2 reserves external identifiers 0 and 1 for the input and the output.
  Constructeur(const ModeleOnnx& modele, std::deque<std::vector<float>>& donnees) : modele_(modele), donnees_(donnees) {
    verifier(xnn_create_subgraph(2, 0, &graphe_), "création du graphe");
  }
  ~Constructeur() {
    if (graphe_) xnn_delete_subgraph(graphe_);
  }
  Constructeur(const Constructeur&) = delete;
  Constructeur& operator=(const Constructeur&) = delete;

  // Declares the input with the layout's shape; answers whether the caller must turn its tensor
  // channels last.
  bool declarer_entree(Disposition d) {
    if (modele_.entrees.size() != 1 || modele_.sorties.size() != 1)
      throw std::runtime_error("le modèle doit avoir une entrée et une sortie");
    const auto& e = modele_.entrees[0];
    // The shape is fixed by the requested layout, not by the model. A negative dimension in the
    // model counts as free and matches anything, so [-1,3,256,256] is accepted for NCHW while
    // [1,3,512,512] is refused.
    const std::vector<std::int64_t> voulue =
        d == Disposition::NCHW ? std::vector<std::int64_t>{1, 3, 256, 256} : std::vector<std::int64_t>{1, 256, 256, 3};
    if (e.type != ONNX_FLOAT) throw std::runtime_error("l'entrée " + e.nom + " n'est pas en flottants 32 bits");
    if (e.forme.size() != voulue.size() ||
        !std::equal(e.forme.begin(), e.forme.end(), voulue.begin(), [](auto a, auto b) { return a == b || a < 0; }))
      throw std::runtime_error("l'entrée " + e.nom + " attend la forme " + texte_forme(e.forme) + ", pas " +
                               texte_forme(voulue));
    // Only an NHWC input is marked `brut`: its ONNX shape is already the order in memory, so
    // dimensions must not permute it. It stays that way until a Transpose node gives it a
    // channels-first name.
    Valeur v{0, voulue, d == Disposition::NHWC};
    definir(v, nullptr, 0, XNN_VALUE_FLAG_EXTERNAL_INPUT);
    valeurs_[e.nom] = v;
    return !v.brut;
  }

  // Nodes must arrive after the ones that produce their inputs, as ONNX orders them, because
  // operands are looked up among the values already built. The check for an empty output list
  // comes first since the handlers read sorties[0] without testing it.
  void ajouter(const NoeudOnnx& n) {
    if (!n.domaine.empty() && n.domaine != "ai.onnx") throw refus(n, "domaine " + n.domaine);
    if (n.sorties.empty()) throw refus(n, "aucune sortie");
    if (n.type == "Conv") convolution(n);
    else if (n.type == "ConvTranspose") convolution_transposee(n);
    else if (n.type == "Relu" || n.type == "HardSwish" || n.type == "Sigmoid") activation(n);
    else if (n.type == "Add" || n.type == "Mul") binaire(n);
    else if (n.type == "ReduceMean") moyenne(n);
    else if (n.type == "Resize") redimension(n);
    else if (n.type == "Transpose") transposition(n);
    else throw refus(n, "opération inconnue de ce moteur");
  }

  // The output as declared, with its shape; the graph is handed over to the caller.
  std::pair<xnn_subgraph_t, Valeur> terminer() {
    const auto& nom = modele_.sorties[0].nom;
    auto it = valeurs_.find(nom);
    // Finding the name is not enough: a model whose output is simply its input would be found here
    // with identifier 0, and nothing would ever write the external output buffer.
    if (it == valeurs_.end() || it->second.id != 1) throw std::runtime_error("la sortie " + nom + " n'est produite par aucune opération");
    // Clearing graphe_ passes ownership on, so the destructor no longer deletes the subgraph and
    // the caller has to.
    return {std::exchange(graphe_, nullptr), it->second};
  }

 private:
  const Valeur& valeur(const NoeudOnnx& n, std::size_t i) {
    if (i >= n.entrees.size()) throw refus(n, "entrée " + std::to_string(i) + " absente");
    auto it = valeurs_.find(n.entrees[i]);
    if (it == valeurs_.end()) throw refus(n, "valeur " + n.entrees[i] + " inconnue");
    return it->second;
  }

  const Valeur& image(const NoeudOnnx& n, std::size_t i) {
    const Valeur& v = valeur(n, i);
    if (v.forme.size() != 4 || v.brut) throw refus(n, "image attendue en [N,C,H,W], reçu " + texte_forme(v.forme));
    return v;
  }

  // `type` must match the stored tensor's type exactly, as callers go on to read either
  // `flottants` or `entiers` according to it.
  const TenseurOnnx& constante(const NoeudOnnx& n, std::size_t i, int type) {
    if (i >= n.entrees.size() || n.entrees[i].empty()) throw refus(n, "entrée constante " + std::to_string(i) + " absente");
    auto it = modele_.constantes.find(n.entrees[i]);
    if (it == modele_.constantes.end() || it->second.type != type)
      throw refus(n, n.entrees[i] + " doit être une constante " + (type == ONNX_FLOAT ? "flottante" : "entière"));
    return it->second;
  }

  // Copies the data into storage that outlives the builder, with MARGE zeros behind it for reads
  // past the end. XNNPACK keeps the returned pointer, so the stored vector must never be resized;
  // adding others to the deque leaves it where it is.
  const float* garder(std::vector<float> valeurs) {
    valeurs.resize(valeurs.size() + MARGE);
    return donnees_.emplace_back(std::move(valeurs)).data();
  }

  // `externe` is 0 or 1 for the graph's input and output, and XNN_INVALID_VALUE_ID for an inner
  // value, to which XNNPACK then assigns an identifier. Either way the result lands in v.id.
  void definir(Valeur& v, const float* donnees, std::uint32_t externe, std::uint32_t drapeaux) {
    const auto dims = dimensions(v);
    verifier(xnn_define_tensor_value(graphe_, xnn_datatype_fp32, dims.size(), dims.data(), donnees, externe, drapeaux, &v.id),
             "tenseur");
  }

  // The node's output value, external when it is the graph's output.
  Valeur& produire(const NoeudOnnx& n, std::vector<std::int64_t> forme, bool brut = false) {
    for (auto d : forme)
      if (d <= 0) throw refus(n, "forme de sortie " + texte_forme(forme));
    Valeur v{0, std::move(forme), brut};
    // The graph's output is recognised by name alone. It takes external identifier 1, which
    // terminer later checks and the runtime binds to its output buffer.
    const bool sortie = n.sorties[0] == modele_.sorties[0].nom;
    definir(v, nullptr, sortie ? 1 : XNN_INVALID_VALUE_ID, sortie ? XNN_VALUE_FLAG_EXTERNAL_OUTPUT : 0);
    // Registering the value under its ONNX name is what lets later nodes find it. The returned
    // reference stays valid as more are added, because std::map does not move its elements.
    return valeurs_[n.sorties[0]] = v;
  }

  // Padding is stored in ONNX's order: top, left, bottom, right. XNNPACK's functions take top,
  // right, bottom, left, hence the different order at the calls; swapping two of them compiles and
  // only shows with asymmetric padding.
  struct Fenetre {
    std::uint32_t kh, kw, sh, sw, dh, dw, haut, gauche, bas, droite;
  };
  // `w` must have four dimensions, which both callers check first: the kernel size is read from
  // the last two dimensions of the weights, not from an attribute.
  Fenetre fenetre(const NoeudOnnx& n, const TenseurOnnx& w) {
    if (const auto* a = n.attribut("auto_pad"); a && a->texte != "NOTSET") throw refus(n, "auto_pad " + a->texte);
    const auto pas = entiers(n, "strides", {1, 1}), dil = entiers(n, "dilations", {1, 1}), pads = entiers(n, "pads", {0, 0, 0, 0});
    if (pas.size() != 2 || dil.size() != 2 || pads.size() != 4) throw refus(n, "seules les convolutions en deux dimensions sont prises en charge");
    auto u = [](std::int64_t x) { return static_cast<std::uint32_t>(x); };
    // Negative values have to be refused here, before `u` casts them to unsigned and makes them
    // enormous.
    for (auto x : {pas[0], pas[1], dil[0], dil[1]})
      if (x < 1) throw refus(n, "pas ou dilatation invalide");
    for (auto x : pads)
      if (x < 0) throw refus(n, "marge négative");
    return {u(w.forme[2]), u(w.forme[3]), u(pas[0]), u(pas[1]), u(dil[0]), u(dil[1]), u(pads[0]), u(pads[1]), u(pads[2]), u(pads[3])};
  }

  // A node without a bias gets one of zeros, so the callers can pass a bias tensor in both cases.
  const float* biais(const NoeudOnnx& n, std::size_t sorties) {
    if (n.entrees.size() < 3 || n.entrees[2].empty()) return garder(std::vector<float>(sorties, 0.0f));
    const auto& b = constante(n, 2, ONNX_FLOAT);
    if (b.flottants.size() != sorties) throw refus(n, "biais de taille inattendue");
    return garder(b.flottants);
  }

  // `donnees` has to come from garder: XNNPACK stores the pointer rather than a copy, and may read
  // slightly past the end.
  std::uint32_t statique(const float* donnees, std::vector<std::size_t> dims) {
    std::uint32_t id;
    verifier(xnn_define_tensor_value(graphe_, xnn_datatype_fp32, dims.size(), dims.data(), donnees, XNN_INVALID_VALUE_ID, 0, &id),
             "constante");
    return id;
  }

  void convolution(const NoeudOnnx& n) {
    const Valeur x = image(n, 0);
    const auto& w = constante(n, 1, ONNX_FLOAT);
    if (w.forme.size() != 4) throw refus(n, "poids " + texte_forme(w.forme));
    const auto g = n.attribut("group") ? n.attribut("group")->entier : 1;
    const std::int64_t C = x.forme[1], O = w.forme[0], I = w.forme[1];
    // Each filter sees only its own group's channels, so the weights' second dimension times the
    // group count must give the input's channels: 32 channels in 4 groups need I = 8. The output
    // channels must divide evenly among the groups too.
    if (g < 1 || C != I * g || O % g) throw refus(n, "groupes incohérents");
    const Fenetre f = fenetre(n, w);
    // Output size along one axis, with the division rounding down. For size 256, kernel 3,
    // dilation 1, padding 1 and 1, stride 2: (256 + 2 - 3) / 2 + 1 = 127 + 1 = 128. Dilation
    // widens the kernel to d * (k - 1) + 1, so 3 with dilation 2 covers 5.
    const auto hors = [&](std::int64_t taille, std::uint32_t k, std::uint32_t d, std::uint32_t a, std::uint32_t b, std::uint32_t s) {
      return (taille + a + b - (static_cast<std::int64_t>(d) * (k - 1) + 1)) / s + 1;
    };
    const std::size_t kh = f.kh, kw = f.kw;
    const float* b = biais(n, static_cast<std::size_t>(O));
    const std::uint32_t id_b = statique(b, {static_cast<std::size_t>(O)});
    const std::uint32_t id_x = x.id;
    Valeur& y = produire(n, {x.forme[0], O, hors(x.forme[2], f.kh, f.dh, f.haut, f.bas, f.sh), hors(x.forme[3], f.kw, f.dw, f.gauche, f.droite, f.sw)});
    // Depthwise needs as many groups as input channels and exactly one filter for each. XNNPACK
    // has a separate operator for it, with its own filter layout; several filters per channel (O =
    // 2 * C, say) take the general grouped path below.
    if (g == C && O == C && I == 1) {
      // One filter per channel: [C,1,kh,kw] → [1,kh,kw,C].
      std::vector<float> filtre(kh * kw * C);
      // With 16 channels and a 3x3 kernel, channel 2 at kernel position 4 goes from index 2 * 9 +
      // 4 = 22 to 4 * 16 + 2 = 66.
      for (std::size_t c = 0; c < static_cast<std::size_t>(C); ++c)
        for (std::size_t p = 0; p < kh * kw; ++p) filtre[p * C + c] = w.flottants[c * kh * kw + p];
      const std::uint32_t id_w = statique(garder(std::move(filtre)), {1, kh, kw, static_cast<std::size_t>(C)});
      verifier(xnn_define_depthwise_convolution_2d(graphe_, f.haut, f.droite, f.bas, f.gauche, f.kh, f.kw, f.sh, f.sw, f.dh, f.dw, 1,
                                                   static_cast<std::size_t>(C), -INF, INF, id_x, id_w, id_b, y.id, 0),
               "convolution par canal");
      return;
    }
    // [O,I,kh,kw] → [O,kh,kw,I].
    std::vector<float> filtre(w.flottants.size());
    // With I = 4 and a 3x3 kernel, filter 1, input channel 2, position 0 goes from (1 * 4 + 2) * 9
    // = 54 to (1 * 9 + 0) * 4 + 2 = 38.
    for (std::size_t o = 0; o < static_cast<std::size_t>(O); ++o)
      for (std::size_t i = 0; i < static_cast<std::size_t>(I); ++i)
        for (std::size_t p = 0; p < kh * kw; ++p) filtre[(o * kh * kw + p) * I + i] = w.flottants[(o * I + i) * kh * kw + p];
    const std::uint32_t id_w = statique(garder(std::move(filtre)), {static_cast<std::size_t>(O), kh, kw, static_cast<std::size_t>(I)});
    // Channel counts are given per group here: 64 output channels in 4 groups are passed as 16.
    verifier(xnn_define_convolution_2d(graphe_, f.haut, f.droite, f.bas, f.gauche, f.kh, f.kw, f.sh, f.sw, f.dh, f.dw,
                                       static_cast<std::uint32_t>(g), static_cast<std::size_t>(I), static_cast<std::size_t>(O / g), -INF,
                                       INF, id_x, id_w, id_b, y.id, 0),
             "convolution");
  }

  void convolution_transposee(const NoeudOnnx& n) {
    const Valeur x = image(n, 0);
    const auto& w = constante(n, 1, ONNX_FLOAT);
    if (w.forme.size() != 4) throw refus(n, "poids " + texte_forme(w.forme));
    if (n.attribut("group") && n.attribut("group")->entier != 1) throw refus(n, "groupes");
    if (n.attribut("output_shape")) throw refus(n, "output_shape");
    // The weights' first two dimensions are swapped compared with Conv: input channels come first,
    // then output channels. With groups refused above, the first must equal the picture's channel
    // count.
    const std::int64_t C = x.forme[1], O = w.forme[1];
    if (w.forme[0] != C) throw refus(n, "poids incohérents avec l'entrée");
    const Fenetre f = fenetre(n, w);
    const auto ajout = entiers(n, "output_padding", {0, 0});
    if (ajout.size() != 2 || ajout[0] < 0 || ajout[1] < 0) throw refus(n, "output_padding");
    // The inverse of the convolution's size rule. For size 16, kernel 4, dilation 1, stride 2,
    // padding 1 and 1, no extra: 2 * 15 + 0 + 4 - 1 - 1 = 32. `a` is output_padding, which settles
    // the size when several input sizes would convolve to the same one.
    const auto hors = [&](std::int64_t taille, std::uint32_t k, std::uint32_t d, std::uint32_t s, std::int64_t a, std::uint32_t m1, std::uint32_t m2) {
      return s * (taille - 1) + a + (static_cast<std::int64_t>(d) * (k - 1) + 1) - m1 - m2;
    };
    const std::size_t kh = f.kh, kw = f.kw;
    // [C,O,kh,kw] → [O,kh,kw,C].
    std::vector<float> filtre(w.flottants.size());
    // With 32 input channels, 16 output channels and a 2x2 kernel, input 3, output 1, position 2
    // goes from (3 * 16 + 1) * 4 + 2 = 198 to (1 * 4 + 2) * 32 + 3 = 195.
    for (std::size_t c = 0; c < static_cast<std::size_t>(C); ++c)
      for (std::size_t o = 0; o < static_cast<std::size_t>(O); ++o)
        for (std::size_t p = 0; p < kh * kw; ++p) filtre[(o * kh * kw + p) * C + c] = w.flottants[(c * O + o) * kh * kw + p];
    const std::uint32_t id_w = statique(garder(std::move(filtre)), {static_cast<std::size_t>(O), kh, kw, static_cast<std::size_t>(C)});
    const std::uint32_t id_b = statique(biais(n, static_cast<std::size_t>(O)), {static_cast<std::size_t>(O)});
    const std::uint32_t id_x = x.id;
    Valeur& y = produire(n, {x.forme[0], O, hors(x.forme[2], f.kh, f.dh, f.sh, ajout[0], f.haut, f.bas),
                             hors(x.forme[3], f.kw, f.dw, f.sw, ajout[1], f.gauche, f.droite)});
    verifier(xnn_define_deconvolution_2d(graphe_, f.haut, f.droite, f.bas, f.gauche, static_cast<std::uint32_t>(ajout[0]),
                                         static_cast<std::uint32_t>(ajout[1]), f.kh, f.kw, f.sh, f.sw, f.dh, f.dw, 1,
                                         static_cast<std::size_t>(C), static_cast<std::size_t>(O), -INF, INF, id_x, id_w, id_b, y.id, 0),
             "convolution transposée");
  }

  void activation(const NoeudOnnx& n) {
    const Valeur x = valeur(n, 0);
    // These functions work element by element, so any rank and either layout will do; the output
    // simply inherits the input's shape and `brut` mark.
    Valeur& y = produire(n, x.forme, x.brut);
    if (n.type == "Relu") verifier(xnn_define_clamp(graphe_, 0.0f, INF, x.id, y.id, 0), n.type);
    else if (n.type == "HardSwish") verifier(xnn_define_hardswish(graphe_, x.id, y.id, 0), n.type);
    else verifier(xnn_define_sigmoid(graphe_, x.id, y.id, 0), n.type);
  }

  // An operand of Add or Mul: a computed value, or a constant laid out as the values it meets.
  Valeur operande(const NoeudOnnx& n, std::size_t i) {
    // Computed values are looked up before constants. One still channels last is refused because
    // its dimensions would not line up with those of a permuted operand.
    if (i < n.entrees.size() && valeurs_.contains(n.entrees[i])) {
      const Valeur& v = valeurs_.at(n.entrees[i]);
      if (v.brut) throw refus(n, "entrée en canaux derniers");
      return v;
    }
    const auto& c = constante(n, i, ONNX_FLOAT);
    Valeur v{0, c.forme, false};
    // A single element is defined with shape {1} whatever its ONNX rank, so it broadcasts against
    // anything; v.forme keeps the original rank for binaire's shape rules.
    if (c.flottants.size() == 1) {
      v.id = statique(garder(c.flottants), {1});
    } else if (c.forme.size() == 4) {
      std::vector<float> d(c.flottants.size());
      // Each entry of the first dimension is a separate block of C * H * W values and is reordered
      // on its own. Other ranks are refused below, as only four-dimensional constants have a known
      // channels-last form.
      for (std::int64_t k = 0; k < c.forme[0]; ++k) {
        const std::size_t bloc = static_cast<std::size_t>(c.forme[1] * c.forme[2] * c.forme[3]);
        vers_canaux_derniers(c.flottants.data() + k * bloc, d.data() + k * bloc, static_cast<std::size_t>(c.forme[1]),
                             static_cast<std::size_t>(c.forme[2] * c.forme[3]));
      }
      v.id = statique(garder(std::move(d)), dimensions(v));
    } else {
      throw refus(n, "constante de forme " + texte_forme(c.forme));
    }
    return v;
  }

  void binaire(const NoeudOnnx& n) {
    const Valeur a = operande(n, 0), b = operande(n, 1);
    // A lone value of rank below 4 takes the other operand's shape. A [1,1,1,1] operand is left to
    // the general rule, which gives the same result against a four-dimensional one.
    const bool a_seul = nombre(a.forme) == 1 && a.forme.size() < 4, b_seul = nombre(b.forme) == 1 && b.forme.size() < 4;
    std::vector<std::int64_t> forme;
    if (a_seul || b_seul) {
      forme = a_seul ? b.forme : a.forme;
    } else {
      if (a.forme.size() != b.forme.size()) throw refus(n, "diffusion entre " + texte_forme(a.forme) + " et " + texte_forme(b.forme));
      for (std::size_t k = 0; k < a.forme.size(); ++k) {
        // Dimensions must be equal or one of them 1, so the larger is the result: [1,16,64,64]
        // with [1,16,1,1] gives [1,16,64,64]. Unlike ONNX, missing leading dimensions are not
        // filled in.
        if (a.forme[k] != b.forme[k] && a.forme[k] != 1 && b.forme[k] != 1)
          throw refus(n, "diffusion entre " + texte_forme(a.forme) + " et " + texte_forme(b.forme));
        forme.push_back(std::max(a.forme[k], b.forme[k]));
      }
    }
    Valeur& y = produire(n, forme);
    if (n.type == "Add") verifier(xnn_define_add2(graphe_, -INF, INF, a.id, b.id, y.id, 0), n.type);
    else verifier(xnn_define_multiply2(graphe_, -INF, INF, a.id, b.id, y.id, 0), n.type);
  }

  void moyenne(const NoeudOnnx& n) {
    const Valeur x = image(n, 0);
    auto axes = entiers(n, "axes", {});
    // Negative axes count from the end, so [-1,-2] becomes [3,2] and, once sorted, {2,3}: height
    // and width. An absent attribute leaves the list empty and is refused.
    for (auto& a : axes) a = a < 0 ? a + 4 : a;
    std::sort(axes.begin(), axes.end());
    const auto* garde = n.attribut("keepdims");
    if (axes != std::vector<std::int64_t>{2, 3} || (garde && garde->entier != 1)) throw refus(n, "seule la moyenne sur toute l'image est prise en charge");
    Valeur& y = produire(n, {x.forme[0], x.forme[1], 1, 1});
    verifier(xnn_define_global_average_pooling_2d(graphe_, -INF, INF, x.id, y.id, 0), n.type);
  }

  void redimension(const NoeudOnnx& n) {
    const Valeur x = image(n, 0);
    const auto* mode = n.attribut("mode");
    // An absent mode is refused as well, because ONNX then means nearest.
    if (!mode || mode->texte != "linear") throw refus(n, "seul le mode linear est pris en charge");
    const auto* coordonnees = n.attribut("coordinate_transformation_mode");
    const std::string transformation = coordonnees ? coordonnees->texte : "half_pixel";
    std::uint32_t drapeaux;
    // The flag decides how output pixels map back to input positions; a wrong one still gives the
    // right size but shifts the picture. Half-pixel is both ONNX's default and what XNNPACK does
    // with no flag.
    if (transformation == "half_pixel") drapeaux = 0;
    else if (transformation == "align_corners") drapeaux = XNN_FLAG_ALIGN_CORNERS;
    else if (transformation == "asymmetric") drapeaux = XNN_FLAG_TENSORFLOW_LEGACY_MODE;
    else throw refus(n, "coordinate_transformation_mode " + transformation);
    std::int64_t h, l;
    // Explicit sizes (input 3) win over scales (input 2). In both forms batch and channels must
    // stay as they are, since only height and width are resized.
    if (n.entrees.size() > 3 && !n.entrees[3].empty()) {
      const auto& tailles = constante(n, 3, ONNX_INT64).entiers;
      if (tailles.size() != 4 || tailles[0] != x.forme[0] || tailles[1] != x.forme[1]) throw refus(n, "tailles");
      h = tailles[2], l = tailles[3];
    } else {
      const auto& echelles = constante(n, 2, ONNX_FLOAT).flottants;
      if (echelles.size() != 4 || echelles[0] != 1.0f || echelles[1] != 1.0f) throw refus(n, "échelles");
      // ONNX rounds the scaled size down: 15 * 1.5 = 22.5 gives 22.
      h = static_cast<std::int64_t>(std::floor(static_cast<double>(x.forme[2]) * echelles[2]));
      l = static_cast<std::int64_t>(std::floor(static_cast<double>(x.forme[3]) * echelles[3]));
    }
    const std::uint32_t id_x = x.id;
    Valeur& y = produire(n, {x.forme[0], x.forme[1], h, l});
    verifier(xnn_define_static_resize_bilinear_2d(graphe_, static_cast<std::size_t>(h), static_cast<std::size_t>(l), id_x, y.id, drapeaux),
             n.type);
  }

  // An input taken channels last and turned to [N,C,H,W] is, as XNNPACK holds it, the same data.
  void transposition(const NoeudOnnx& n) {
    const Valeur x = valeur(n, 0);
    // The result shares the input's identifier, so it cannot also be the graph's output, which
    // needs external identifier 1.
    if (!x.brut || entiers(n, "perm", {}) != std::vector<std::int64_t>{0, 3, 1, 2} || n.sorties[0] == modele_.sorties[0].nom)
      throw refus(n, "seul le passage d'une entrée [N,H,W,C] à [N,C,H,W] est pris en charge");
    // No operator is added: [1,256,256,3] is renamed [1,3,256,256] with `brut` off, and dimensions
    // turns that back into the layout the tensor was defined with.
    valeurs_[n.sorties[0]] = Valeur{x.id, {x.forme[0], x.forme[3], x.forme[1], x.forme[2]}, false};
  }

  const ModeleOnnx& modele_;
  std::deque<std::vector<float>>& donnees_;
  xnn_subgraph_t graphe_ = nullptr;
  // Values computed so far, by ONNX name. Constants are not entered here; they are looked up in
  // the model.
  std::map<std::string, Valeur> valeurs_;
};

class ReseauXnnpack : public Reseau {
 public:
  ReseauXnnpack(const ModeleOnnx& modele, Disposition d) {
    Constructeur c(modele, constantes_);
    transposer_entree_ = c.declarer_entree(d);
    for (const auto& n : modele.noeuds) c.ajouter(n);
    auto [graphe, sortie] = c.terminer();
    const xnn_status s = xnn_create_runtime_v2(graphe, nullptr, 0, &execution_);
    // The runtime no longer needs the subgraph once created. Deleting it before testing `s` frees
    // it on failure too, as the builder has already given it up.
    xnn_delete_subgraph(graphe);
    verifier(s, "préparation de l'exécution");
    forme_sortie_ = sortie.forme;
    // With a single channel both layouts hold the same sequence, so a [1,1,256,256] mask is copied
    // straight out.
    transposer_sortie_ = sortie.forme.size() == 4 && !sortie.brut && sortie.forme[1] > 1;
    entree_.resize(TAILLE_TENSEUR + MARGE);
    sortie_.resize(nombre(forme_sortie_) + MARGE);
    // The runtime keeps these two addresses for every later run, so neither buffer may be resized
    // or replaced after this.
    const xnn_external_value externes[] = {{0, entree_.data()}, {1, sortie_.data()}};
    verifier(xnn_setup_runtime(execution_, 2, externes), "mise en place de l'exécution");
  }
  ~ReseauXnnpack() override {
    // Runs before the members are destroyed, so the constants are still there when the runtime
    // that reads them goes.
    if (execution_) xnn_delete_runtime(execution_);
  }
  ReseauXnnpack(const ReseauXnnpack&) = delete;
  ReseauXnnpack& operator=(const ReseauXnnpack&) = delete;

  // Every run goes through the same entree_ and sortie_, so two threads must not call this on one
  // object at once.
  SortieReseau executer(const std::vector<float>& tenseur) override {
    if (tenseur.size() != TAILLE_TENSEUR) throw std::runtime_error("tenseur d'entrée de taille inattendue");
    if (transposer_entree_) vers_canaux_derniers(tenseur.data(), entree_.data(), 3, TAILLE_MASQUE);
    else std::copy(tenseur.begin(), tenseur.end(), entree_.begin());
    verifier(xnn_invoke_runtime(execution_), "exécution");
    SortieReseau resultat;
    // Counts only real values; the margin at the end of sortie_ is not handed to the caller.
    const std::size_t n = nombre(forme_sortie_);
    resultat.valeurs.resize(n);
    if (transposer_sortie_) {
      const std::size_t c = static_cast<std::size_t>(forme_sortie_[1]), hw = static_cast<std::size_t>(forme_sortie_[2] * forme_sortie_[3]);
      for (std::int64_t k = 0; k < forme_sortie_[0]; ++k)
        vers_canaux_premiers(sortie_.data() + k * c * hw, resultat.valeurs.data() + k * c * hw, c, hw);
    } else {
      std::copy_n(sortie_.begin(), n, resultat.valeurs.begin());
    }
    return resultat;
  }

 private:
  std::deque<std::vector<float>> constantes_;  // weights and constants the runtime reads in place
  xnn_runtime_t execution_ = nullptr;
  std::vector<float> entree_, sortie_;
  std::vector<std::int64_t> forme_sortie_;
  bool transposer_entree_ = false, transposer_sortie_ = false;
};

// XNNPACK must be initialised before a subgraph is created. The status is kept because the call
// happens once per process: if it failed, later loads report that same failure instead of going
// on.
void initialiser_xnnpack() {
  static std::once_flag fait;
  static xnn_status statut = xnn_status_uninitialized;
  std::call_once(fait, [] { statut = xnn_initialize(nullptr); });
  verifier(statut, "initialisation");
}

}  // namespace

std::span<const std::uint8_t> modele_integre() {
  return {soriel_modele_detourage_debut, static_cast<std::size_t>(soriel_modele_detourage_fin - soriel_modele_detourage_debut)};
}

ChargeurReseau chargeur_xnnpack(std::span<const std::uint8_t> modele) {
  // The closure copies the span, not the bytes. Each call parses the model again and returns an
  // independent network.
  return [modele](Disposition d) -> std::unique_ptr<Reseau> {
    ModeleOnnx lu;
    try {
      lu = lire_onnx(modele);
    } catch (const std::exception&) {
      // Nesting keeps the original cause beneath the general message, and the two try blocks tell
      // an unreadable model from one that XNNPACK or this engine cannot take.
      std::throw_with_nested(std::runtime_error("lecture du modèle impossible"));
    }
    try {
      initialiser_xnnpack();
      return std::make_unique<ReseauXnnpack>(lu, d);
    } catch (const std::exception&) {
      std::throw_with_nested(std::runtime_error("préparation du modèle impossible"));
    }
  };
}

}  // namespace soriel::fond
