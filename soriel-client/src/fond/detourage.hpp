#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "fond/composition.hpp"
#include "plateforme/livekit/media.hpp"

namespace soriel::fond {

enum class Disposition { NCHW, NHWC };
const char* nom_disposition(Disposition d);

inline constexpr std::size_t TAILLE_TENSEUR = 3 * TAILLE_MASQUE;

// Consecutive inference failures after which a source gives its effect up (its frames then pass
// unaltered rather than showing a background without the person).
inline constexpr int ECHECS_AVANT_ABANDON = 3;

// The person mask of one source: a probability per cell of a 256 × 256 grid over the frame.
struct MasqueDetourage {
  std::mutex verrou;
  std::array<float, TAILLE_MASQUE> valeurs{};
};

// What one run of the network gave: its first output, and whether it held 32-bit floats.
struct SortieReseau {
  bool flottants = true;
  std::vector<float> valeurs;
};

// A segmentation network ready to run. `executer` throws with the runtime's text on failure.
class Reseau {
 public:
  virtual ~Reseau() = default;
  virtual SortieReseau executer(const std::vector<float>& tenseur) = 0;
};

// Prepares the network for one input layout, or throws (with nested causes) saying why not.
using ChargeurReseau = std::function<std::unique_ptr<Reseau>(Disposition)>;

// The unbounded channel from a source to its worker; it never holds more than one tensor since
// the source offers a frame only while the worker is idle.
class FileTenseurs {
 public:
  bool envoyer(std::vector<float> tenseur);  // false once closed
  // The next tensor, or none once the channel is closed.
  std::optional<std::vector<float>> recevoir();
  void fermer();

 private:
  std::mutex verrou_;
  std::condition_variable signal_;
  std::deque<std::vector<float>> attente_;
  bool fermee_ = false;
};

// A source's link to its "detourage" worker. Releasing it closes the channel and waits for the
// worker to end (at most the inference under way).
class LienDetourage {
 public:
  LienDetourage(Disposition disposition, std::unique_ptr<Reseau> reseau);
  ~LienDetourage();
  LienDetourage(const LienDetourage&) = delete;
  LienDetourage& operator=(const LienDetourage&) = delete;

  Disposition disposition() const { return disposition_; }
  // True once the worker has given up (repeated failures) or is gone: the effect is off for good.
  bool abandonne() const { return abandon_->load(); }
  bool occupe() const { return occupe_->load(); }
  MasqueDetourage& masque() { return *masque_; }

  // Hands a frame (both sides at least 32) to the worker when it is idle; otherwise does nothing.
  void proposer_image(const plateforme::livekit::VideoFrame& image);
  // Copies the mask as it stands.
  void copier_masque(std::span<float> destination);

 private:
  Disposition disposition_;
  std::shared_ptr<FileTenseurs> envoi_ = std::make_shared<FileTenseurs>();
  std::shared_ptr<std::atomic<bool>> occupe_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> abandon_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<MasqueDetourage> masque_ = std::make_shared<MasqueDetourage>();
  std::thread fil_;
};

// The network's input for a frame: 256 × 256 RGB in [0, 1], nearest samples, BT.601.
std::vector<float> tenseur_image(const plateforme::livekit::VideoFrame& image, Disposition disposition);

// Blends one network output into the mask (probabilities, or logits when any value is out of
// [-0.01, 1.01]); false when the output is not usable (not floats, too short).
bool fondre_sortie(const SortieReseau& sortie, MasqueDetourage& masque);

// Loads the network (NCHW first, then NHWC), logs the outcome and starts the worker; none when
// neither layout loads.
std::unique_ptr<LienDetourage> charger_detourage(const ChargeurReseau& chargeur);
std::unique_ptr<LienDetourage> charger_detourage();

// The text of an exception followed by its nested causes.
std::string texte_avec_causes(const std::exception& e);

}  // namespace soriel::fond
