#pragma once
#include <spdlog/spdlog.h>

namespace plateforme::coquille {

// The program names this logger (and sets its level); until it does, the default logger serves.
inline std::shared_ptr<spdlog::logger> journal() {
  if (auto j = spdlog::get("plateforme::coquille")) return j;
  return spdlog::default_logger();
}

}  // namespace plateforme::coquille
