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
};

// A StatusNotifierItem on the session bus with its menu exported by dbusmenu; the tray host
// shows the menu on a secondary click and sends a primary click as Activate.
class Tray {
 public:
  // Exported and registered with the tray host; none, with the reason in *error, when there is
  // no session bus or no tray host, or the export failed.
  static std::unique_ptr<Tray> create(TrayOptions options, std::string* error);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  void set_icon(const Picture& icon);
  void set_tooltip(const std::string& text);

  struct Impl;

 private:
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Makes the running program the system's handler of links of `scheme`: a desktop entry named
// after `application_id` in the user's applications folder, set as the default for
// x-scheme-handler/<scheme>. False, with the reason in *error, on failure.
bool register_scheme_handler(const std::string& application_id, const std::string& name, const std::string& scheme,
                             std::string* error);

}  // namespace plateforme::coquille
