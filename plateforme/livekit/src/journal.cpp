/*
 * Finds a named spdlog logger or builds one that writes to the default logger's sinks. Whatever is
 * already registered under the name wins, level included.
 */
#include "journal.hpp"

namespace plateforme::livekit {
namespace {

std::shared_ptr<spdlog::logger> logger(const char* name) {
  if (auto existing = spdlog::get(name)) return existing;
  auto base = spdlog::default_logger();
  // The sink list is copied here; sinks added to the default logger later are not picked up.
  auto made = std::make_shared<spdlog::logger>(name, base->sinks().begin(), base->sinks().end());
  made->set_level(spdlog::level::warn);
  try {
    spdlog::register_logger(made);
  } catch (const spdlog::spdlog_ex&) {
    return spdlog::get(name);  // registered meanwhile by another thread
  }
  return made;
}

}  // namespace

std::shared_ptr<spdlog::logger> log_signal() { return logger("livekit"); }
std::shared_ptr<spdlog::logger> log_media() { return logger("libwebrtc"); }

}  // namespace plateforme::livekit
