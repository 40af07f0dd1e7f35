#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "media/sources_test.hpp"
#include "plateforme/capture/v4l2.hpp"
#include "pont/canal.hpp"

namespace soriel::camera {

// How long one wait for a frame may last before the stop flag is read again: a camera that stops
// delivering never holds up whoever releases its capture for longer.
inline constexpr std::chrono::milliseconds ATTENTE_IMAGE{200};

// The control of one running capture, the only way to stop it. Releasing it sets the stop flag
// and waits until its thread "camera" has ended (at most one wait for a frame and the stream's
// stop).
class ControleCamera {
 public:
  ControleCamera(std::shared_ptr<std::atomic<bool>> arret, std::optional<std::thread> fil)
      : arret_(std::move(arret)), fil_(std::move(fil)) {}
  ControleCamera(ControleCamera&&) = default;
  ControleCamera& operator=(ControleCamera&& autre) noexcept;
  ~ControleCamera() { liberer(); }

  // False when the thread could not be made.
  bool a_un_fil() const { return fil_.has_value(); }

 private:
  void liberer() noexcept;
  std::shared_ptr<std::atomic<bool>> arret_;
  std::optional<std::thread> fil_;
};

// The camera a choice names: none is the first camera; plain decimal digits (an optional leading
// "+", within 32 bits) are an index; any other text is a camera's text identifier as it is.
plateforme::capture::CameraChoice choix_camera(const std::optional<std::string>& camera);

// Starts capturing on a new thread "camera": each frame, converted to I420 and through the
// background effect, goes into `source`; every second one also goes to the page as "moi". Opening
// happens on that thread; its failure ends the thread with a warning. Never fails.
ControleCamera demarrer_camera(const std::optional<std::string>& camera, std::shared_ptr<plateforme::livekit::VideoSource> source,
                               pont::CanalImages images,
                               std::shared_ptr<plateforme::capture::Kernel> noyau = plateforme::capture::system_kernel());

}  // namespace soriel::camera
