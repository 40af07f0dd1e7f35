/*
 * Puts an icon with a menu in the desktop's notification area over the session D-Bus. The item is
 * an exported object whose properties are read from the stored options, so a change is a write to
 * the options followed by a signal that makes the host read again. Starting exports the object and
 * the menu, takes a bus name, then registers that name with the tray host, first by a blocking
 * call and afterwards whenever a host appears. The callbacks receive a raw pointer to the
 * implementation, which therefore stays at one heap address and detaches them when destroyed.
 */
#include "plateforme/coquille/tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include "log.hpp"

namespace plateforme::coquille {
namespace {

constexpr const char* ITEM_PATH = "/StatusNotifierItem";
// Used twice, by the menu server and by the Menu property: the two must agree or the host looks
// for the menu where there is none.
constexpr const char* MENU_PATH = "/MenuBar";
constexpr const char* WATCHER = "org.kde.StatusNotifierWatcher";

// The types declared here bind on_property, which must return a value of the same signature for
// each name.
constexpr const char* ITEM_XML = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// ARGB32 in network byte order, at the sizes tray hosts ask for most.
GVariant* pixmaps(const std::optional<Picture>& icon) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  // A missing picture, or one whose buffer doesn't match its dimensions, gives an empty array of
  // the right type instead of an error. A 32 by 32 picture needs 32 * 32 * 4 = 4096 bytes.
  if (icon && icon->rgba.size() == static_cast<std::size_t>(icon->width) * icon->height * 4) {
    // The pixbuf borrows the picture's bytes without copying them, so it must be released before
    // the picture can change.
    GdkPixbuf* full = gdk_pixbuf_new_from_data(icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon->width,
                                               icon->height, icon->width * 4, nullptr, nullptr);
    for (int size : {16, 22, 24, 32, 48, 64}) {
      GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_BILINEAR);
      const guchar* px = gdk_pixbuf_read_pixels(scaled);
      // Rows may be padded, so the source is walked by its stride while the output is packed.
      const int stride = gdk_pixbuf_get_rowstride(scaled);
      std::vector<guchar> argb(static_cast<std::size_t>(size) * size * 4);
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
          const guchar* p = px + y * stride + x * 4;
          guchar* q = &argb[(static_cast<std::size_t>(y) * size + x) * 4];
          // Alpha moves from last to first: the RGBA bytes 10, 20, 30, 255 become 255, 10, 20, 30.
          q[0] = p[3];
          q[1] = p[0];
          q[2] = p[1];
          q[3] = p[2];
        }
      g_object_unref(scaled);
      // The bytes are copied into the variant, which lets the vector go at the end of each round.
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&list, "(ii@ay)", size, size, bytes);
    }
    g_object_unref(full);
  }
  return g_variant_builder_end(&list);
}

}  // namespace

// Holds the bus side of the tray. Null, zero or empty fields mean that a step of start() was not
// reached or failed, and the destructor relies on this to undo just what was done.
struct Tray::Impl {
  // Read afresh at each property request and callback, so replacing a value here is enough to
  // change what the host gets next.
  TrayOptions options;
  GDBusConnection* bus = nullptr;
  guint registration = 0;
  std::string bus_name;
  DbusmenuServer* menu = nullptr;
  guint watch = 0;
  std::string host;  // the unique bus name of the tray host the item is registered with
  GCancellable* pending = nullptr;  // a registration under way

  ~Impl() {
    // The watch goes first, so that no new registration begins during the teardown.
    if (watch) g_bus_unwatch_name(watch);
    if (pending) {
      // The reply to a cancelled call still arrives later. Its callback sees the cancellation on
      // its own reference and leaves this object alone.
      g_cancellable_cancel(pending);
      g_object_unref(pending);
    }
    if (menu) g_object_unref(menu);
    if (bus) {
      if (registration) g_dbus_connection_unregister_object(bus, registration);
      // The session connection is shared in the process and may outlive this object, so dropping
      // the reference wouldn't give the name back. The wait is bounded to one second.
      if (!bus_name.empty())
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "ReleaseName", g_variant_new("(s)", bus_name.c_str()), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      g_object_unref(bus);
    }
  }

  // The text goes in the first of the two closing strings; the icon name, the pixmaps and the last
  // string stay empty.
  GVariant* tooltip() const {
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps(std::nullopt), options.tooltip.c_str(), "");
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // Answered before the callback runs, so the host doesn't wait for the application's work.
    // Methods other than Activate get the same empty reply and have no effect.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (g_strcmp0(method, "Activate") == 0 && impl->options.on_activate) impl->options.on_activate();
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                               gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const std::string p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(impl->options.id.c_str());
    if (p == "Title") return g_variant_new_string(impl->options.title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return pixmaps(impl->options.icon);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return pixmaps(std::nullopt);
    if (p == "ToolTip") return impl->tooltip();
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(MENU_PATH);
    // This fallback is a string: a new property of another type needs its own branch above.
    return g_variant_new_string("");  // the icon names: pixmaps only
  }

  void signal(const char* name) {
    g_dbus_connection_emit_signal(bus, nullptr, ITEM_PATH, "org.kde.StatusNotifierItem", name, nullptr, nullptr);
  }

  // Finds the entry through the id attached to the menu item in start(). Separators have neither
  // an id nor this handler.
  static void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "coquille-id"));
    if (id && impl->options.on_menu) impl->options.on_menu(id);
  }

  // Reports only a change between having a host and having none. From empty to ":1.42" calls
  // on_host_changed(true); from ":1.42" directly to ":1.50" calls nothing. The new owner is stored
  // before the callback, so hosted() already agrees with it.
  void set_host(std::string owner) {
    const bool was = !host.empty();
    host = std::move(owner);
    if (was != !host.empty() && options.on_host_changed) options.on_host_changed(!host.empty());
  }

  // A host appeared (at start, or later: a panel started or restarted): register with it.
  static void on_host_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // The watch also announces the owner that register_now() has just registered with; without
    // this test the item would be registered twice.
    if (impl->host == owner) return;
    // A newer owner replaces the attempt under way, whose late reply must no longer set the host.
    if (impl->pending) {
      g_cancellable_cancel(impl->pending);
      g_object_unref(impl->pending);
    }
    impl->pending = g_cancellable_new();
    struct Attempt {
      Impl* impl;
      std::string owner;
      GCancellable* cancellable;
    };
    // The attempt has its own copy of the owner and its own reference to the cancellable, since
    // both are needed when the reply comes, possibly after the Impl is gone. The callback frees it
    // on each outcome.
    auto* attempt = new Attempt{impl, owner, G_CANCELLABLE(g_object_ref(impl->pending))};
    g_dbus_connection_call(
        impl->bus, WATCHER, "/StatusNotifierWatcher", WATCHER, "RegisterStatusNotifierItem",
        g_variant_new("(s)", impl->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, attempt->cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* a = static_cast<Attempt*>(data);
          GError* e = nullptr;
          GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &e);
          // Must be tested before any use of a->impl: a cancelled attempt may point to a destroyed
          // object.
          const bool cancelled = g_cancellable_is_cancelled(a->cancellable);
          if (!cancelled) {
            if (a->impl->pending == a->cancellable) g_clear_object(&a->impl->pending);
            if (r) {
              journal()->info("zone de notification : icône enregistrée auprès de {}", a->owner);
              a->impl->set_host(a->owner);
            } else {
              // A refusal leaves the host as it was, and nothing tries again until the watch
              // announces an owner.
              journal()->warn("zone de notification : enregistrement refusé ({})", e ? e->message : "?");
            }
          }
          if (r) g_variant_unref(r);
          g_clear_error(&e);
          g_object_unref(a->cancellable);
          delete a;
        },
        attempt);
  }

  static void on_host_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // A registration still waiting for its reply is dropped too, or it could name as host an owner
    // that has left.
    if (impl->pending) {
      g_cancellable_cancel(impl->pending);
      g_clear_object(&impl->pending);
    }
    if (!impl->host.empty()) journal()->warn("zone de notification : l'hôte est parti");
    impl->set_host({});
  }

  // The host of the start, registered with before the caller goes on (bounded), so that it
  // knows at once whether the icon shows.
  std::optional<std::string> register_now() {
    // Returns nothing on success, otherwise the reason. The two calls can block for up to 2 + 3 =
    // 5 seconds together.
    GError* e = nullptr;
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", WATCHER),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &e);
    if (!owner) {
      g_clear_error(&e);
      return "aucun hôte de zone de notification (org.kde.StatusNotifierWatcher)";
    }
    const gchar* name = nullptr;
    g_variant_get(owner, "(&s)", &name);
    // The name is borrowed from the reply, so it is copied before the reply is released.
    const std::string unique = name;
    g_variant_unref(owner);
    GVariant* reg = g_dbus_connection_call_sync(bus, WATCHER, "/StatusNotifierWatcher", WATCHER,
                                                "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name.c_str()),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &e);
    if (!reg) {
      std::string why = e ? e->message : "enregistrement refusé";
      g_clear_error(&e);
      return why;
    }
    g_variant_unref(reg);
    // Set directly and not through set_host(), so on_host_changed isn't called while the tray is
    // still being created. The caller asks hosted() instead.
    host = unique;
    return std::nullopt;
  }

  // Exports the object and the menu before registering, because a host may read them as soon as it
  // knows the item. Returns false when the bus, the export or the name fails. Having no host is
  // not a failure: it returns true with the reason in *error.
  bool start(std::string* error) {
    GError* e = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (!bus) {
      if (error) *error = e ? e->message : "bus de session indisponible";
      if (e) g_error_free(e);
      return false;
    }

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(ITEM_XML, nullptr);
    static const GDBusInterfaceVTable vtable = {&Impl::on_method, &Impl::on_property, nullptr, {}};
    registration = g_dbus_connection_register_object(bus, ITEM_PATH, node->interfaces[0], &vtable, this, nullptr, &e);
    g_dbus_node_info_unref(node);
    if (!registration) {
      if (error) *error = e ? e->message : "export impossible";
      g_clear_error(&e);
      return false;
    }

    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    for (const auto& entry : options.menu) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      // An entry with neither id nor label stands for a separator.
      if (entry.id.empty() && entry.label.empty()) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
      } else {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
        // The item owns this copy of the id and frees it with itself.
        g_object_set_data_full(G_OBJECT(item), "coquille-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&Impl::on_item_activated), this);
      }
      dbusmenu_menuitem_child_append(root, item);
      g_object_unref(item);
    }
    menu = dbusmenu_server_new(MENU_PATH);
    dbusmenu_server_set_root(menu, root);
    g_object_unref(root);

    // A well-known name per process, as tray hosts expect.
    bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    GVariant* req = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", bus_name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &e);
    if (!req) {
      // Cleared so that the destructor doesn't release a name that was not obtained.
      bus_name.clear();
      if (error) *error = e ? e->message : "nom de bus refusé";
      g_clear_error(&e);
      return false;
    }
    g_variant_unref(req);
    if (auto why = register_now(); why && error) *error = *why;
    // From here on the item follows the host: registered with each one that appears.
    watch = g_bus_watch_name_on_connection(bus, WATCHER, G_BUS_NAME_WATCHER_FLAGS_NONE, &Impl::on_host_appeared,
                                           &Impl::on_host_vanished, this, nullptr);
    return true;
  }
};

// A null result means that start() failed; what it had set up is undone as impl goes out of scope.
// A text in *error alone doesn't mean failure, since a tray without a host is returned too.
std::unique_ptr<Tray> Tray::create(TrayOptions options, std::string* error) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  if (!impl->start(error)) return nullptr;
  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
Tray::~Tray() = default;

bool Tray::hosted() const { return !impl_->host.empty(); }

// The icon is stored before the signal: NewIcon carries no data, and the host that reacts to it
// reads IconPixmap, which must already give the new picture.
void Tray::set_icon(const Picture& icon) {
  impl_->options.icon = icon;
  impl_->signal("NewIcon");
}

void Tray::set_tooltip(const std::string& text) {
  impl_->options.tooltip = text;
  impl_->signal("NewToolTip");
}

}  // namespace plateforme::coquille
