#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plateforme/coquille/shell.hpp"

namespace plateforme::coquille {

// One entry of the tray menu; an empty id and label make a separator.
struct TrayMenuItem {
  std::string id;
  std::string label;
};

struct TrayOptions {
  std::string id;
  std::string title;
  std::string tooltip;
  std::optional<Picture> icon;
  std::vector<TrayMenuItem> menu;
  std::function<void(const std::string& id)> on_menu;  // an entry was chosen (main thread)
  std::function<void()> on_activate;                   // primary click on the icon (main thread)
  // A tray host came (true) or went (false) while the program runs (main thread).
  std::function<void(bool hosted)> on_host_changed;
};

// A StatusNotifierItem on the session bus with its menu exported by dbusmenu; the tray host
// shows the menu on a secondary click and sends a primary click as Activate. The item follows
// the host: it registers with each tray host that appears and knows when the host leaves.
class Tray {
 public:
  // Exported, and registered with the tray host when there is one (`hosted()`; the reason it
  // is not in *error). None, with the reason in *error, when there is no session bus or the
  // export failed.
  static std::unique_ptr<Tray> create(TrayOptions options, std::string* error);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // A tray host shows the item now.
  bool hosted() const;
  void set_icon(const Picture& icon);
  void set_tooltip(const std::string& text);

  struct Impl;

 private:
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Makes `program` the system's handler of links of `scheme`: a desktop entry named after
// `application_id` in the user's applications folder (with `icon` as its Icon= when not empty),
// set as the default for x-scheme-handler/<scheme>. The entry also starts the program from the
// desktop's menu, which a per-user installation has no other entry for. False, with the reason
// in *error, on failure.
bool register_scheme_handler(const std::string& application_id, const std::string& name, const std::string& scheme,
                             const std::string& program, const std::string& icon, std::string* error);

}  // namespace plateforme::coquille
