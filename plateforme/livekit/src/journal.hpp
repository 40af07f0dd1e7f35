#pragma once
#include <spdlog/spdlog.h>

#include <memory>

namespace plateforme::livekit {

// The layer logs under "livekit" (signalling and room) and "libwebrtc" (media). The program
// registers both with its own filter before connecting; otherwise they inherit the default
// logger's output at level warn.
std::shared_ptr<spdlog::logger> log_signal();
std::shared_ptr<spdlog::logger> log_media();

}  // namespace plateforme::livekit
