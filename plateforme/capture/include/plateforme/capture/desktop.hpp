#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plateforme::capture {

enum class SourceKind { Screen, Window };

struct DesktopSource {
  std::uint64_t id;
  std::string title;  // UTF-8; empty for screens
};

// One captured picture: 32-bit pixels B, G, R, X in memory (libyuv's "ARGB"), rows `stride`
// bytes apart. Valid during the callback only.
struct DesktopFrame {
  int width = 0;
  int height = 0;
  int stride = 0;
  const std::uint8_t* data = nullptr;
};

enum class CaptureResult { Success, TemporaryError, PermanentError };

// Captures one screen or one window of the desktop. Not thread-safe: one thread uses it.
class DesktopCapturer {
 public:
  using Callback = std::function<void(CaptureResult, const DesktopFrame*)>;
  virtual ~DesktopCapturer() = default;
  // Screens: the monitors, in the display's order. Windows: the window manager's client list.
  virtual std::vector<DesktopSource> sources() = 0;
  // False when the id names none of the current sources; the choice is then unchanged.
  virtual bool select(std::uint64_t id) = 0;
  // Captures the chosen source (with nothing chosen: the first screen; a window capturer has no
  // default and fails) and calls back before returning.
  virtual void capture(const Callback& callback) = 0;
};

// The X11 capturer of one kind, on a connection of its own (the display of DISPLAY). None when no
// display answers. With `cursor`, the pointer is drawn into the pictures.
std::unique_ptr<DesktopCapturer> create_x11_capturer(SourceKind kind, bool cursor);

}  // namespace plateforme::capture
