#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

typedef struct _XDisplay Display;

namespace plateforme::capture {

// A private X display (Xvfb) with, on demand, the openbox window manager, for tests that list and
// capture windows and screens without touching the display of other suites. DISPLAY points to it
// while it lives.
class VirtualDesktop {
 public:
  struct Rect {
    int x, y, width, height;
  };
  // Throws std::runtime_error when Xvfb or openbox cannot start within their bounds.
  VirtualDesktop(int width, int height, bool window_manager);
  ~VirtualDesktop();
  VirtualDesktop(const VirtualDesktop&) = delete;
  VirtualDesktop& operator=(const VirtualDesktop&) = delete;

  const std::string& display() const { return name_; }

  // A window filled with one colour, its title in UTF-8 (_NET_WM_NAME) and in WM_NAME; returns
  // once it is shown (and, with the window manager, in its client list).
  std::uint64_t open_window(const std::string& title, std::uint8_t r, std::uint8_t g, std::uint8_t b, int width,
                            int height);
  void close_window(std::uint64_t id);
  // Replaces the display's monitors; the first takes the screen's output. They last as long as
  // this object's connection.
  void set_monitors(const std::vector<Rect>& monitors);

 private:
  void teardown();
  bool wait_for(const std::string& what, int ms, bool (VirtualDesktop::*test)(std::uint64_t), std::uint64_t arg);
  bool listed(std::uint64_t window);
  bool unlisted(std::uint64_t window);
  bool wm_ready(std::uint64_t);

  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
  std::string name_;
  std::string previous_;
  bool had_previous_ = false;
  bool with_wm_ = false;
  Display* dpy_ = nullptr;
};

}  // namespace plateforme::capture
