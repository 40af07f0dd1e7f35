// Desktop capture over XCB: every request's error comes back with its reply, so a window that
// goes away mid-capture is an ordinary answer, and nothing touches Xlib's process-wide error
// handler, which the toolkit of the same process owns.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "plateforme/capture/desktop.hpp"

namespace plateforme::capture {

namespace {

// Owns a reply that XCB allocated with malloc, so every exit path frees it with std::free. A null
// pointer is allowed and stands for a failed request or a broken connection, which is why callers
// test the object before using `->`.
template <typename T>
struct Reply {
  T* p = nullptr;
  explicit Reply(T* r) : p(r) {}
  ~Reply() { std::free(p); }
  Reply(const Reply&) = delete;
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// In pixels: relative to the root for a monitor, relative to the window itself for a window.
struct Rect {
  int x, y, width, height;
};

// Latin-1 bytes equal the first 256 Unicode code points, so those below 0x80 pass unchanged and
// the others take two bytes: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
std::string latin1_to_utf8(const char* s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += char(c);
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Captures a monitor or a window over one connection that it owns and closes. Each capture asks
// again for the monitor list or the window's geometry, so pictures follow a source that moves or
// changes size. The frame given to the callback points into the shared segment or `frame_`, and
// the next grab may overwrite or free those bytes.
class X11Capturer final : public DesktopCapturer {
 public:
  X11Capturer(xcb_connection_t* c, SourceKind kind, bool cursor) : c_(c), kind_(kind), cursor_(cursor) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    root_ = screen_->root;
    // Interned once here, because windows() and title() need these atoms on every listing.
    net_client_list_ = atom("_NET_CLIENT_LIST");
    net_wm_name_ = atom("_NET_WM_NAME");
    utf8_ = atom("UTF8_STRING");
    has_randr_ = has_extension(&xcb_randr_id);
    has_composite_ = has_extension(&xcb_composite_id);
    has_shm_ = has_extension(&xcb_shm_id);
    // XFixes wants its version negotiated before any other request from a client; without this
    // query the cursor image request would be refused.
    if (cursor_ && has_extension(&xcb_xfixes_id)) {
      Reply v(xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 4, 0), nullptr));
      has_xfixes_ = bool(v);
    }
    if (has_randr_) {
      Reply v(xcb_randr_query_version_reply(c_, xcb_randr_query_version(c_, 1, 5), nullptr));
      // Monitor lists came with RandR 1.5, so a server answering 1.4 is treated as having none and
      // the whole root is captured instead.
      has_randr_ = v && (v->major_version > 1 || v->minor_version >= 5);
    }
  }

  // The detach and the unredirect are requests on the connection, so it must be closed last.
  ~X11Capturer() override {
    release_shm();
    if (redirected_) xcb_composite_unredirect_window(c_, *redirected_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_disconnect(c_);
  }

  // The ids are monitor name atoms (or the root) for screens and window ids for windows; select()
  // accepts exactly these values.
  std::vector<DesktopSource> sources() override {
    std::vector<DesktopSource> out;
    if (kind_ == SourceKind::Screen) {
      for (const auto& [id, rect] : screens()) out.push_back({id, ""});
    } else {
      for (auto w : windows()) out.push_back({w, title(w)});
    }
    return out;
  }

  // Checks against a fresh listing. A refused id leaves the earlier selection in place.
  bool select(std::uint64_t id) override {
    const auto list = sources();
    if (std::none_of(list.begin(), list.end(), [id](const auto& s) { return s.id == id; })) return false;
    selected_ = id;
    return true;
  }

  // Calls `cb` once, before returning, with a null frame for any result but Success. A window
  // needs a successful select() first, while a screen capture without a selection takes the first
  // monitor.
  void capture(const Callback& cb) override {
    // An XCB connection in error never recovers, so trying again is pointless.
    if (xcb_connection_has_error(c_)) return cb(CaptureResult::PermanentError, nullptr);
    if (kind_ == SourceKind::Screen) return capture_screen(cb);
    if (!selected_) return cb(CaptureResult::PermanentError, nullptr);
    capture_window(static_cast<xcb_window_t>(*selected_), cb);
  }

 private:
  // The data belongs to XCB's own cache and must not be freed, hence no Reply around it.
  bool has_extension(xcb_extension_t* ext) {
    const auto* d = xcb_get_extension_data(c_, ext);
    return d && d->present;
  }

  xcb_atom_t atom(const char* name) {
    Reply r(xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  }

  // Monitors by their name atom; the whole root when the server has no monitor list.
  std::vector<std::pair<std::uint64_t, Rect>> screens() {
    // Never returned empty: capture_screen() relies on this when it takes front().
    std::vector<std::pair<std::uint64_t, Rect>> out;
    if (has_randr_) {
      Reply r(xcb_randr_get_monitors_reply(c_, xcb_randr_get_monitors(c_, root_, 1), nullptr));
      if (r)
        for (auto it = xcb_randr_get_monitors_monitors_iterator(r.p); it.rem; xcb_randr_monitor_info_next(&it))
          out.push_back({it.data->name, {it.data->x, it.data->y, it.data->width, it.data->height}});
    }
    if (out.empty()) out.push_back({root_, {0, 0, screen_->width_in_pixels, screen_->height_in_pixels}});
    return out;
  }

  // Prefers the window manager's list. A well-formed list is final even when it is empty; the
  // window tree is walked only when the property is absent or of another type.
  std::vector<xcb_window_t> windows() {
    std::vector<xcb_window_t> out;
    Reply r(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, root_, net_client_list_, XCB_ATOM_WINDOW, 0, 4096), nullptr));
    if (r && r->type == XCB_ATOM_WINDOW && r->format == 32) {
      const auto* w = static_cast<const xcb_window_t*>(xcb_get_property_value(r.p));
      // The length is in bytes and each id takes four, so 12 bytes make 3 windows.
      out.assign(w, w + xcb_get_property_value_length(r.p) / 4);
      return out;
    }
    // No window manager: the shown top-level windows.
    Reply t(xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr));
    if (!t) return out;
    const auto* kids = xcb_query_tree_children(t.p);
    for (int i = 0; i < xcb_query_tree_children_length(t.p); ++i) {
      Reply a(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, kids[i]), nullptr));
      // Override-redirect windows are mostly menus and tooltips, and input-only windows have no
      // pixels to capture.
      if (a && a->map_state == XCB_MAP_STATE_VIEWABLE && !a->override_redirect &&
          a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT)
        out.push_back(kids[i]);
    }
    return out;
  }

  std::string title(xcb_window_t w) {
    // The length argument counts units of four bytes, so at most 4096 bytes of the title are read.
    Reply n(xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, net_wm_name_, utf8_, 0, 1024), nullptr));
    if (n && n->type == utf8_ && xcb_get_property_value_length(n.p) > 0)
      return {static_cast<const char*>(xcb_get_property_value(n.p)), std::size_t(xcb_get_property_value_length(n.p))};
    Reply o(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
    if (!o || xcb_get_property_value_length(o.p) <= 0) return {};
    const auto* s = static_cast<const char*>(xcb_get_property_value(o.p));
    const int len = xcb_get_property_value_length(o.p);
    // STRING is Latin-1 by definition; other encodings are passed on as they are.
    return o->type == XCB_ATOM_STRING ? latin1_to_utf8(s, len) : std::string(s, std::size_t(len));
  }

  // Makes sure a segment of at least `bytes` is attached on both sides. A larger one is reused:
  // after 1920×1080 (8,294,400 bytes), 1280×720 (3,686,400 bytes) needs no new one. Any failure
  // clears `has_shm_`, so later grabs go straight to the plain request.
  bool shm_for(std::size_t bytes) {
    if (!has_shm_) return false;
    if (shm_addr_ && shm_size_ >= bytes) return true;
    release_shm();
    shm_id_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shm_id_ < 0) return has_shm_ = false;
    void* a = shmat(shm_id_, nullptr, 0);
    // Linux still lets the server attach by id after this mark, which it does just below. Marking
    // early keeps the segment from outliving the processes if one of them crashes.
    shmctl(shm_id_, IPC_RMID, nullptr);  // gone once both sides detach
    if (a == reinterpret_cast<void*>(-1)) return has_shm_ = false;
    shm_addr_ = static_cast<std::uint8_t*>(a);
    shm_size_ = bytes;
    shm_seg_ = xcb_generate_id(c_);
    // The checked form waits for the server's verdict, so a refusal is known before any image
    // request names the segment.
    if (xcb_generic_error_t* e = xcb_request_check(c_, xcb_shm_attach_checked(c_, shm_seg_, shm_id_, 0))) {
      std::free(e);
      release_shm();  // a remote display cannot share memory
      return has_shm_ = false;
    }
    return true;
  }

  // `shm_addr_` is the sign that a segment exists, so calling this without one, or twice, does
  // nothing.
  void release_shm() {
    if (!shm_addr_) return;
    if (shm_seg_) xcb_shm_detach(c_, shm_seg_);
    shmdt(shm_addr_);
    shm_addr_ = nullptr;
    shm_seg_ = 0;
    shm_size_ = 0;
  }

  // Pixels of a drawable's rectangle into `frame_` (or the shared segment); false on an X error.
  bool grab(xcb_drawable_t d, Rect r, DesktopFrame& f, bool& gone) {
    gone = false;
    // Four bytes per pixel, as the frame's stride also assumes.
    const std::size_t bytes = std::size_t(r.width) * r.height * 4;
    if (shm_for(bytes)) {
      xcb_generic_error_t* e = nullptr;
      Reply g(xcb_shm_get_image_reply(
          c_,
          xcb_shm_get_image(c_, d, std::int16_t(r.x), std::int16_t(r.y), std::uint16_t(r.width), std::uint16_t(r.height),
                            ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shm_seg_, 0),
          &e));
      // Shallower pictures are turned down, since the rest of the code reads colours as whole
      // bytes in four-byte pixels.
      if (g && g->depth >= 24) {
        f = {r.width, r.height, r.width * 4, shm_addr_};
        return true;
      }
      // Both codes mean that the id no longer names anything, which capture_window() reports as
      // permanent.
      gone = e && (e->error_code == XCB_WINDOW || e->error_code == XCB_DRAWABLE);
      std::free(e);
      // A vanished drawable or a picture of too small a depth would fare no better the other way;
      // other errors fall through to the plain request.
      if (gone || g) return false;
    }
    xcb_generic_error_t* e = nullptr;
    Reply g(xcb_get_image_reply(c_,
                                xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, d, std::int16_t(r.x), std::int16_t(r.y),
                                              std::uint16_t(r.width), std::uint16_t(r.height), ~0u),
                                &e));
    gone = e && (e->error_code == XCB_WINDOW || e->error_code == XCB_DRAWABLE);
    std::free(e);
    // The size check keeps the copy below from reading past the end of a short reply.
    if (!g || g->depth < 24 || std::size_t(xcb_get_image_data_length(g.p)) < bytes) return false;
    frame_.assign(xcb_get_image_data(g.p), xcb_get_image_data(g.p) + bytes);
    f = {r.width, r.height, r.width * 4, frame_.data()};
    return true;
  }

  // The pointer, blended over the picture whose top-left is at (ox, oy) on the root.
  void draw_cursor(DesktopFrame& f, int ox, int oy) {
    if (!has_xfixes_) return;
    Reply c(xcb_xfixes_get_cursor_image_reply(c_, xcb_xfixes_get_cursor_image(c_), nullptr));
    if (!c) return;
    const std::uint32_t* px = xcb_xfixes_get_cursor_image_cursor_image(c.p);
    // The bytes are writable: grab() placed them in this object's own segment or in `frame_`.
    auto* dst = const_cast<std::uint8_t*>(f.data);
    // The reply gives the hotspot's place on the root. With the pointer at x = 2000, a hotspot of
    // 4 and a monitor starting at 1920, the image's left edge lands at 76 in the picture. It can
    // be negative near a border, hence the clipping below.
    const int left = c->x - c->xhot - ox, top = c->y - c->yhot - oy;
    for (int y = 0; y < c->height; ++y) {
      const int ty = top + y;
      if (ty < 0 || ty >= f.height) continue;
      for (int x = 0; x < c->width; ++x) {
        const int tx = left + x;
        if (tx < 0 || tx >= f.width) continue;
        const std::uint32_t p = px[y * c->width + x];  // premultiplied ARGB
        const std::uint32_t a = p >> 24;
        if (!a) continue;
        std::uint8_t* t = dst + std::size_t(ty) * f.stride + std::size_t(tx) * 4;
        for (int k = 0; k < 3; ++k) {
          const std::uint32_t s = (p >> (8 * k)) & 0xff;
          // The source is already multiplied by its alpha, so only the picture is scaled: alpha
          // 128, source 100 and picture 200 give 100 + 200 × 127 / 255 = 199. The fourth byte is
          // left as it was.
          t[k] = std::uint8_t(s + t[k] * (255 - a) / 255);
        }
      }
    }
  }

  void capture_screen(const Callback& cb) {
    const auto list = screens();
    // A chosen screen that has gone is never replaced by another.
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& s) { return selected_ && s.first == *selected_; });
    if (selected_ && it == list.end()) return cb(CaptureResult::PermanentError, nullptr);
    const Rect r = it != list.end() ? it->second : list.front().second;
    DesktopFrame f;
    bool gone = false;
    // Reported as temporary because the layout can change between the listing and the grab. `gone`
    // is not consulted, as the root window does not go away.
    if (r.width <= 0 || r.height <= 0 || !grab(root_, r, f, gone)) return cb(CaptureResult::TemporaryError, nullptr);
    if (cursor_) draw_cursor(f, r.x, r.y);
    cb(CaptureResult::Success, &f);
  }

  void capture_window(xcb_window_t w, const Callback& cb) {
    xcb_generic_error_t* e = nullptr;
    // Also serves as the test that the window still exists: no reply ends the capture as
    // permanent.
    Reply g(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), &e));
    if (!g) {
      std::free(e);
      return cb(CaptureResult::PermanentError, nullptr);
    }
    // Redirected, the window keeps its whole picture even where others cover it.
    if (has_composite_ && redirected_ != w) {
      // Only one window is kept redirected, so the previous one is released before the new one is
      // taken.
      if (redirected_) xcb_composite_unredirect_window(c_, *redirected_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
      xcb_composite_redirect_window(c_, w, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
      redirected_ = w;
    }
    DesktopFrame f;
    bool gone = false;
    // If the window shrinks after its geometry was read, the server rejects the rectangle without
    // the window being gone; that counts as temporary, and the next capture reads the new size.
    if (!grab(w, {0, 0, g->width, g->height}, f, gone))
      return cb(gone ? CaptureResult::PermanentError : CaptureResult::TemporaryError, nullptr);
    if (cursor_) {
      // A window's geometry is relative to its parent, often a window manager's frame, so its
      // corner has to be translated to root coordinates before the pointer can be placed.
      Reply t(xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root_, 0, 0), nullptr));
      if (t) draw_cursor(f, t->dst_x, t->dst_y);
    }
    cb(CaptureResult::Success, &f);
  }

  xcb_connection_t* c_;
  SourceKind kind_;
  bool cursor_;
  xcb_screen_t* screen_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t net_client_list_ = 0, net_wm_name_ = 0, utf8_ = 0;
  bool has_randr_ = false, has_composite_ = false, has_shm_ = false, has_xfixes_ = false;
  // Empty until select() succeeds.
  std::optional<std::uint64_t> selected_;
  std::optional<xcb_window_t> redirected_;
  // These four describe one segment and change together in shm_for() and release_shm().
  int shm_id_ = -1;
  xcb_shm_seg_t shm_seg_ = 0;
  std::uint8_t* shm_addr_ = nullptr;
  std::size_t shm_size_ = 0;
  // Holds the pixels when they came through the plain request instead of shared memory.
  std::vector<std::uint8_t> frame_;
};

}  // namespace

// Returns null when no display is named or the connection fails, so the caller can tell that X11
// is unavailable without an exception.
std::unique_ptr<DesktopCapturer> create_x11_capturer(SourceKind kind, bool cursor) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return nullptr;
  xcb_connection_t* c = xcb_connect(display, nullptr);
  // xcb_connect() returns an object even on failure, and that object still has to be released by a
  // disconnect.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  return std::make_unique<X11Capturer>(c, kind, cursor);
}

}  // namespace plateforme::capture
