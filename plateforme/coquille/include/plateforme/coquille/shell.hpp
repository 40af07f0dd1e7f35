#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plateforme/coquille/bridge.hpp"
#include "plateforme/coquille/page_store.hpp"
#include "plateforme/runtime.hpp"

namespace plateforme::coquille {

struct ShellOptions {
  std::string application_id;     // D-Bus name; one running instance per id and user session
  bool unique = true;             // false: every start runs on its own
  std::string scheme = "app";     // the page is served at <scheme>://localhost/
  std::string bridge_global;      // name of the page's global bridge object
  std::string policy;             // content security policy of every HTML answer
  std::string data_directory;     // persistent web storage
  std::string cache_directory;
  bool automation = false;        // allow a WebDriver to drive the main view
  std::string automation_name, automation_version;
};

// An RGBA picture, 8 bits a channel, rows top to bottom, no padding.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

struct WindowOptions {
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  std::optional<std::pair<int, int>> position;  // top-left corner; none: the window manager's
  bool visible = true;
  std::string path = "/index.html";
  std::optional<Picture> icon;
};

// The application: single instance, event loop, the main window and its page, the bridge.
// Every method runs on the main thread unless it says otherwise.
class Shell : public FilPrincipal {
 public:
  explicit Shell(ShellOptions options, PageStore store);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Handlers, set before run().
  // The set-up hook: once, in the running instance, when the loop is ready.
  std::function<void()> on_ready;
  // Another start handed its arguments (the program path first) to this instance.
  std::function<void(std::vector<std::string> args)> on_second_start;
  // A call from the page.
  std::function<void(BridgeCall call)> on_call;
  // The user asks to close the main window: what to do instead of closing it, if anything.
  enum class CloseAction { close, hide, minimize };
  std::function<CloseAction()> on_close_request;

  // Runs until the program quits; the exit code. A second start hands over and returns 0. None,
  // with the reason in *failure, when the shell cannot start at all (no display to open, the
  // application cannot register on the session bus).
  std::optional<int> run(int argc, char** argv, std::string* failure = nullptr);
  void quit(int code = 0);
  // Gives up the single-instance name at once, so that a program started next (this process
  // replacing itself with a new version) becomes the instance instead of handing over to this one.
  void release_single_instance();

  // The main window with its page; false when it could not be made.
  bool open_window(const WindowOptions& options, std::string* error);
  bool has_window() const;
  void show_window();  // restore, show, focus
  void minimize_window();  // shown, minimised (mapped iconified when it was hidden)
  bool window_active() const;   // has the keyboard focus
  bool window_visible() const;  // shown (not hidden to the tray)
  // Asks the window manager to draw the user's attention to the window (the urgency hint),
  // until the window gets the focus.
  void request_attention();
  void set_window_icon(const Picture& icon);
  // A small picture drawn over the bottom-right quarter of the window icon; none removes it.
  void set_window_overlay(const std::optional<Picture>& overlay);

  // Any thread: delivers the event to the page, after every event emitted before it.
  void emit(std::string_view name, std::string payload_json);
  // Any thread: the page's channel with that number (made now if the page has not opened it yet).
  std::shared_ptr<ChannelSink> channel(std::uint64_t id);
  // Any thread: work for the main thread, run in posting order.
  void poster(std::function<void()> travail) override;

  bool automation() const;
  // Whether the window's page finished loading (for start-up timing).
  std::function<void()> on_page_loaded;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace plateforme::coquille

namespace plateforme::coquille {
// A PNG decoded to RGBA, scaled (proportions kept) to fit a square of `largest_side` when one is given; none
// when it does not decode.
std::optional<Picture> decode_png(std::span<const std::uint8_t> png, int largest_side = 0);
}  // namespace plateforme::coquille
