#include "plateforme/coquille/startup.hpp"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "log.hpp"

namespace plateforme::coquille {
namespace {

// The process's start in CLOCK_BOOTTIME milliseconds, from /proc/self/stat; -1 when unreadable.
double exec_ms() {
  char text[1024] = {};
  std::FILE* f = std::fopen("/proc/self/stat", "r");
  if (!f) return -1;
  const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  const char* p = std::strrchr(text, ')');
  if (!p) return -1;
  // starttime is the 22nd field; the 3rd follows the name's closing parenthesis.
  int field = 2;
  for (; *p && field < 22; ++p)
    if (*p == ' ') ++field;
  unsigned long long ticks = 0;
  if (std::sscanf(p, "%llu", &ticks) != 1) return -1;
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

void mark_startup(std::string_view step) {
  auto log = journal();
  if (!log->should_log(spdlog::level::debug)) return;
  static const double start = exec_ms();
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
  log->debug("démarrage : {} à {:.0f} ms", step, start < 0 ? -1.0 : ms - start);
}

}  // namespace plateforme::coquille
