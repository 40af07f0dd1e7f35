#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plateforme/livekit/media.hpp"
#include "plateforme/livekit/types.hpp"

namespace plateforme::livekit {

struct AudioDevice {
  std::string id;  // the device's own identifier, or "index:N" when it has none
  std::string name;
};

struct AudioProcessing {
  bool echo_cancellation = true;
  bool noise_suppression = true;
  bool auto_gain_control = true;
  // Leave the processing to the platform (PulseAudio's own echo canceller, when loaded).
  bool prefer_builtin = false;
};

// The platform audio module: recording and playout devices of PulseAudio, echo cancellation,
// noise suppression and gain on the recording, and playout of every remote audio track of the
// rooms that use it. One per process: obtain() hands out the same module while a handle lives;
// the last handle released stops it. Failures are Error with the module's texts ("Device not
// found", "Audio operation failed: start_recording failed", ...).
class AudioModule {
 public:
  static std::shared_ptr<AudioModule> obtain();
  ~AudioModule();
  AudioModule(const AudioModule&) = delete;
  AudioModule& operator=(const AudioModule&) = delete;

  int recording_device_count();
  int playout_device_count();
  // None when the index is not below the current count.
  std::optional<AudioDevice> recording_device(int index);
  std::optional<AudioDevice> playout_device(int index);

  // By id ("index:N" or the device's identifier; "" for the server's default device); a running
  // recording (playout) is stopped, switched and started again.
  void select_recording_device(const std::string& id);
  void select_playout_device(const std::string& id);
  void set_processing(const AudioProcessing& processing);

  // A device that failed while in use (unplugged, its server gone), with the module's text
  // ("Audio operation failed: playout failed"); the platform's reason goes to the log. That
  // recording or playout stays stopped, and this stays, until it starts again: a device of its
  // kind selected, or the module's use begun anew after its last user ended. None while all is
  // well.
  std::optional<Error> failure() const;

  // ---- for the rooms ----
  // The recording as a source of 10 ms frames (48 kHz, one channel).
  std::shared_ptr<AudioSource> recording_source() const { return recording_source_; }
  // A room publishing the recording starts it (and the playout, which the echo canceller needs);
  // the last user to end stops both.
  void begin_use();
  void end_use();
  // Where a remote audio track is played; the input ends when the returned handle is released.
  std::shared_ptr<detail::AudioSink> playout_input();

  struct Impl;

 private:
  AudioModule();
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<AudioSource> recording_source_;
};

}  // namespace plateforme::livekit
