#pragma once
#include <functional>
#include <memory>

#include "plateforme/capture/v4l2.hpp"
#include "plateforme/livekit/audio_module.hpp"
#include "pont/enregistrements.hpp"

namespace soriel::camera {

// The cameras, microphones and speakers, enumerated anew. Cameras by their
// index in decimal digits, audio devices by the audio module's ids. Never fails: a camera listing
// that fails is logged and gives an empty list; without an audio module both audio lists are empty.
pont::ListePeripheriques lister_peripheriques(
    plateforme::capture::Kernel& noyau,
    const std::function<std::shared_ptr<plateforme::livekit::AudioModule>()>& obtenir_audio =
        plateforme::livekit::AudioModule::obtain);

}  // namespace soriel::camera
