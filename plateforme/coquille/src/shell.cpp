#include "plateforme/coquille/shell.hpp"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <gio/gunixfdlist.h>
#include <webkit2/webkit2.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <unordered_map>

#include "bridge_js.hpp"
#include "log.hpp"
#include "plateforme/coquille/startup.hpp"
#include "shared_buffer.hpp"

namespace plateforme::coquille {
namespace {

constexpr const char* HANDLER = "coquille";
constexpr const char* DELIVER = "__coquille_evenement";
constexpr const char* INTERNAL_PREFIX = "plugin:";
// Unclaimed binary answers are dropped after this long.
constexpr auto PENDING_BYTES_LIMIT = std::chrono::seconds(60);

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  // U+2028 and U+2029 are valid in JSON but were line ends in older script engines.
  out = replace_all(std::move(out), "\xE2\x80\xA8", "\\u2028");
  out = replace_all(std::move(out), "\xE2\x80\xA9", "\\u2029");
  return out + "\"";
}

std::string random_token() {
  std::random_device rd;
  static constexpr char HEX[] = "0123456789abcdef";
  std::string t;
  for (int i = 0; i < 32; ++i) t += HEX[rd() % 16];
  return t;
}

// Without a render node the GL stack is a software one (llvmpipe): compiling its shaders and
// compositing through it costs more than WebKit's own CPU renderer, at start and on every frame.
bool gpu_present() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir))
    if (g_str_has_prefix(name, "renderD")) found = true;
  g_dir_close(dir);
  return found;
}

// The shell's web extension (the page side of the frame channels): beside the program in an
// installed tree (<dir>/extensions, or <prefix>/lib/<program>/extensions for <prefix>/bin), else
// where the build put it.
std::string extensions_directory() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (exe) {
    gchar* dir = g_path_get_dirname(exe);
    gchar* name = g_path_get_basename(exe);
    gchar* parent = g_path_get_dirname(dir);
    const std::string candidates[] = {std::string(dir) + "/extensions",
                                      std::string(parent) + "/lib/" + name + "/extensions"};
    g_free(parent);
    g_free(name);
    g_free(dir);
    g_free(exe);
    for (const auto& c : candidates)
      if (g_file_test((c + "/" + COQUILLE_EXTENSION_FILE).c_str(), G_FILE_TEST_IS_REGULAR)) return c;
  }
  return COQUILLE_EXTENSIONS_DIR;
}

// One channel. Each message is written by its sender's thread into a buffer shared with the web
// process; a small WebKit message then names the buffer, and the shell's web extension copies it
// into the page's channel. (One WebKit message carrying the bytes cost two copies into fresh
// shared memory per image, on WebKit's IPC thread.) A buffer is written again only once the page
// has its message. At most IN_FLIGHT messages are on their way to the page; the next ones wait
// here, one per key: a newer message of a key replaces the waiting one in its place. So a sender
// never waits for the page, and a page that falls behind gets the newest picture of each source.
class MessageChannel : public ChannelSink, public std::enable_shared_from_this<MessageChannel> {
 public:
  static constexpr int IN_FLIGHT = 3;
  // Buffers of one channel: those in flight, one per waiting key, those being written. The web
  // extension holds as many slots (extension.c).
  static constexpr int BUFFERS = 32;
  // One message ready in a buffer; `announce` is set when the web process does not know that
  // buffer yet (its file goes with the message).
  struct Ready {
    int slot;
    std::size_t size;
    std::shared_ptr<SharedBuffer> announce;
  };

  MessageChannel(std::uint64_t id, std::function<void(std::shared_ptr<MessageChannel>, Ready)> post,
                 std::function<void(std::uint64_t)> release)
      : id_(id), post_(std::move(post)), release_(std::move(release)) {}

  bool send(std::span<const std::uint8_t> message, std::string_view key) override {
    int slot = -1;
    {
      std::lock_guard g(mutex_);
      if (closed_) return false;
      if (!free_.empty()) {
        slot = free_.back();
        free_.pop_back();
      } else if (created_ < BUFFERS) {
        slot = created_++;
      } else if (!waiting_.empty()) {
        // Every buffer is taken (many sources): the message that waited longest gives way.
        slot = waiting_.front().slot;
        waiting_.pop_front();
      } else {
        return true;  // every buffer is being written by other senders: this message is dropped
      }
    }
    // The slot is this sender's until its message leaves or gives way.
    auto& buffer = buffers_[slot];
    bool replaced = false;
    if (!buffer || buffer->capacity() < message.size()) {
      std::string error;
      auto bigger = SharedBuffer::create(std::max<std::size_t>(message.size(), 1), &error);
      if (!bigger) {
        // Out of memory for this picture: it is lost, the channel is not.
        journal()->error("canal {} : {}", id_, error);
        std::lock_guard g(mutex_);
        free_.push_back(slot);
        return !closed_;
      }
      buffer = std::move(bigger);
      replaced = true;
    }
    std::memcpy(buffer->data(), message.data(), message.size());

    std::lock_guard g(mutex_);
    if (replaced) announced_[slot] = false;
    if (closed_) {
      free_.push_back(slot);
      return false;
    }
    auto same = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.key == key; });
    if (same != waiting_.end()) {
      free_.push_back(same->slot);
      same->slot = slot;
      same->size = message.size();
    } else if (waiting_.empty() && in_flight_ < IN_FLIGHT) {
      leave(slot, message.size());
    } else {
      waiting_.push_back(Waiting{std::string(key), slot, message.size()});
    }
    return true;
  }

  // Main thread: the page took the message of that slot (true) or has no such channel any more
  // (false).
  void done(int slot, bool delivered) {
    std::lock_guard g(mutex_);
    --in_flight_;
    free_.push_back(slot);
    if (!delivered) return close_locked();
    if (!closed_ && !waiting_.empty()) {
      const Waiting next = waiting_.front();
      waiting_.pop_front();
      leave(next.slot, next.size);
    }
    release_if_drained();
  }

  // A sender starts on the channel; → its generation, to be given back to `finish`.
  std::uint64_t open() {
    std::lock_guard g(mutex_);
    senders_ = true;
    return ++generation_;
  }
  // The senders of that generation are gone. What they sent still reaches the page; then the
  // buffers go, here and in the web process (a call's pictures would otherwise stay mapped until
  // the page reloads, one set per call of the day). A later sender starts afresh.
  void finish(std::uint64_t generation) {
    std::lock_guard g(mutex_);
    if (generation != generation_) return;
    senders_ = false;
    release_if_drained();
  }
  void close() {
    std::lock_guard g(mutex_);
    close_locked();
  }
  bool closed() {
    std::lock_guard g(mutex_);
    return closed_;
  }
  std::uint64_t id() const { return id_; }

 private:
  struct Waiting {
    std::string key;
    int slot;
    std::size_t size;
  };

  // Under mutex_: the message of `slot` goes to the main thread, in the order of these calls.
  void leave(int slot, std::size_t size) {
    ++in_flight_;
    std::shared_ptr<SharedBuffer> announce;
    if (!announced_[slot]) {
      announce = buffers_[slot];
      announced_[slot] = true;
    }
    post_(shared_from_this(), Ready{slot, size, std::move(announce)});
  }
  void close_locked() {
    closed_ = true;
    for (const auto& w : waiting_) free_.push_back(w.slot);
    waiting_.clear();
  }
  // Under mutex_. Slots being written belong to a sender, so none is when no sender is left.
  void release_if_drained() {
    if (senders_ || closed_ || in_flight_ > 0 || !waiting_.empty() || created_ == 0) return;
    for (auto& b : buffers_) b.reset();
    announced_ = {};
    free_.clear();
    created_ = 0;
    // Posted under the lock: the web process forgets the buffers before a later sender's first
    // message announces new ones.
    release_(id_);
  }

  const std::uint64_t id_;
  std::function<void(std::shared_ptr<MessageChannel>, Ready)> post_;
  std::function<void(std::uint64_t)> release_;
  // A slot's buffer is touched only by the one sender or message that holds the slot.
  std::array<std::shared_ptr<SharedBuffer>, BUFFERS> buffers_;
  std::mutex mutex_;
  std::array<bool, BUFFERS> announced_{};  // the web process maps the slot's current buffer
  std::vector<int> free_;
  int created_ = 0;
  int in_flight_ = 0;
  std::deque<Waiting> waiting_;
  bool closed_ = false;
  bool senders_ = false;
  std::uint64_t generation_ = 0;
};

// What a sender holds: the channel stays its own until the last holder lets go.
class ChannelHandle : public ChannelSink {
 public:
  explicit ChannelHandle(std::shared_ptr<MessageChannel> channel)
      : channel_(std::move(channel)), generation_(channel_->open()) {}
  ~ChannelHandle() override { channel_->finish(generation_); }
  bool send(std::span<const std::uint8_t> message, std::string_view key) override { return channel_->send(message, key); }

 private:
  const std::shared_ptr<MessageChannel> channel_;
  const std::uint64_t generation_;
};

}  // namespace

struct Shell::Impl {
  Shell& self;
  ShellOptions options;
  PageStore store;
  std::string origin;
  std::string token = random_token();
  int exit_code = 0;
  bool ready_done = false;
  const bool software_gl = !gpu_present();

  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::optional<bool> initial_dark;
  std::optional<Picture> icon;     // the window's own icon
  std::optional<Picture> overlay;  // drawn over its bottom-right quarter

  // Main-thread work, in posting order.
  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;
  bool drain_scheduled = false;

  struct ChannelEntry {
    std::shared_ptr<MessageChannel> channel;
    std::weak_ptr<ChannelHandle> handle;  // shared by the channel's senders
  };
  std::mutex channels_mutex;
  std::unordered_map<std::uint64_t, ChannelEntry> channels;

  struct PendingBytes {
    std::vector<std::uint8_t> data;
    std::chrono::steady_clock::time_point made;
  };
  std::unordered_map<std::uint64_t, PendingBytes> pending_bytes;  // main thread only
  std::uint64_t next_pending = 1;
  std::vector<std::chrono::steady_clock::time_point> crashes;

  Impl(Shell& s, ShellOptions o, PageStore st) : self(s), options(std::move(o)), store(std::move(st)) {
    origin = options.scheme + "://localhost";
    // WebKit reads this once, when it starts; a value the user set wins. Without a GPU its
    // DMA-BUF renderer only adds a software GL set-up to each process's start.
    if (software_gl) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    // Without a GPU nothing in this process draws with GL (the view shows the web process's
    // pixels from shared memory), yet GTK's visual probing and WebKit's display set-up would each
    // load the software GL driver here: some 16 MB of LLVM and Mesa kept for nothing. Both are
    // told there is no GL until the web process has started; the web extension takes the
    // variables out there, so that the web process keeps its own GL.
    if (software_gl)
      for (const char* name : GL_HIDDEN)
        if (!g_getenv(name) && g_setenv(name, name == GL_HIDDEN[0] ? "disable" : "/dev/null", TRUE))
          gl_hidden.push_back(name);
    lend_lazy_speech();
  }
  static constexpr const char* GL_HIDDEN[] = {"GDK_GL", "__EGL_VENDOR_LIBRARY_FILENAMES"};
  std::vector<const char*> gl_hidden;

  // A program linked to the speech stand-ins hands their folder to WebKit's processes, which link
  // the synthesizer too, until they have started.
  void lend_lazy_speech() {
    void* marker = dlsym(RTLD_DEFAULT, "coquille_lazy_speech");
    Dl_info info{};
    if (!marker || !dladdr(marker, &info) || !info.dli_fname) return;
    gchar* folder = g_path_get_dirname(info.dli_fname);
    const char* before = g_getenv("LD_LIBRARY_PATH");
    library_path_before = before ? std::optional<std::string>(before) : std::nullopt;
    const std::string path = before && *before ? std::string(folder) + ":" + before : std::string(folder);
    g_free(folder);
    library_path_lent = g_setenv("LD_LIBRARY_PATH", path.c_str(), TRUE);
  }
  void take_back_lazy_speech() {
    if (!library_path_lent) return;
    library_path_lent = false;
    if (library_path_before) g_setenv("LD_LIBRARY_PATH", library_path_before->c_str(), TRUE);
    else g_unsetenv("LD_LIBRARY_PATH");
  }
  bool library_path_lent = false;
  std::optional<std::string> library_path_before;

  // ---- main-thread queue ----
  void post(std::function<void()> work) {
    std::lock_guard g(queue_mutex);
    queue.push_back(std::move(work));
    if (!drain_scheduled) {
      drain_scheduled = true;
      g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drain, this, nullptr);
    }
  }
  static gboolean drain(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    for (;;) {
      std::deque<std::function<void()>> batch;
      {
        std::lock_guard g(impl->queue_mutex);
        if (impl->queue.empty()) {
          impl->drain_scheduled = false;
          return G_SOURCE_REMOVE;
        }
        batch.swap(impl->queue);
      }
      for (auto& work : batch) work();
    }
  }

  // ---- the application ----
  static int on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (!g_application_command_line_get_is_remote(cmdline)) {
      if (!impl->ready_done) {
        impl->ready_done = true;
        mark_startup("boucle prête");
        if (impl->self.on_ready) impl->self.on_ready();
        mark_startup("mise en place faite");
      }
      return 0;
    }
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    if (impl->self.on_second_start) impl->self.on_second_start(std::move(args));
    return 0;
  }

  // ---- the web context and its scheme ----
  void make_context() {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", options.data_directory.empty() ? nullptr : options.data_directory.c_str(),
        "base-cache-directory", options.cache_directory.empty() ? nullptr : options.cache_directory.c_str(), nullptr);
    context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    g_object_unref(data);
    // Not the document-viewer model: it turns the memory cache off, and every script the preload
    // scanner fetched was fetched a second time when the parser reached it.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    webkit_web_context_set_web_extensions_directory(context, extensions_directory().c_str());
    std::vector<const char*> names(gl_hidden);
    names.push_back(nullptr);
    webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_strv(names.data(), -1));
    webkit_web_context_register_uri_scheme(context, options.scheme.c_str(), &Impl::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, options.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, options.scheme.c_str());
    if (options.automation) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(&Impl::on_automation_started), this);
    }
  }

  // WebKit launches its network process with the first load and holds the main thread until that
  // process answers (some 200 ms of library loading on two processors) before it launches the web
  // process. Asked for now, it loads while the loop, the web view and the window are set up.
  void start_network_process() {
    if (!context) make_context();
    webkit_web_context_prefetch_dns(context, "localhost");
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl->options.automation_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(impl->options.automation_version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Impl::on_automation_create_view), impl);
  }
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    // The driver drives the one main view; it never opens windows of its own.
    return static_cast<Impl*>(data)->view;
  }

  static void finish_error(WebKitURISchemeRequest* request, const char* text) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
  }

  static void finish(WebKitURISchemeRequest* request, int status, const std::string& type, std::vector<std::uint8_t> body,
                     const std::string& policy = {}) {
    auto* copy = new std::vector<std::uint8_t>(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        copy->data(), copy->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, copy);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The header list replaces the response's own: the type goes in it too.
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    if (!policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  bool from_our_page(WebKitURISchemeRequest* request) const {
    return view && webkit_uri_scheme_request_get_web_view(request) == view;
  }

  bool has_token(WebKitURISchemeRequest* request) const {
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
    const char* t = h ? soup_message_headers_get_one(h, "x-coquille") : nullptr;
    return t && token == t;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (!impl->from_our_page(request)) return finish_error(request, "refusé");
    const std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.starts_with("/__ipc/")) {
      if (!impl->has_token(request)) return finish_error(request, "refusé");
      if (path.starts_with("/__ipc/octets/")) return impl->serve_pending(request, path.substr(14));
      if (path.starts_with("/__ipc/appel/")) return impl->serve_raw_call(request, percent_decode(path.substr(13)));
      return finish_error(request, "introuvable");
    }
    auto served = impl->store.serve(path);
    if (!served) return finish_error(request, "introuvable");
    mark_startup(path);
    const std::string type = content_type_for(served->key);
    const std::string policy =
        type.starts_with("text/html") ? policy_with_hashes(impl->options.policy, impl->store.hashes(served->key)) : "";
    finish(request, 200, type, std::move(served->bytes), policy);
  }

  static std::optional<std::uint64_t> number(std::string_view text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
  }

  void serve_pending(WebKitURISchemeRequest* request, std::string_view id) {
    const auto n = number(id);
    auto it = n ? pending_bytes.find(*n) : pending_bytes.end();
    if (it == pending_bytes.end()) return finish(request, 410, "text/plain; charset=utf-8", to_bytes("réponse expirée"));
    auto bytes = std::move(it->second.data);
    pending_bytes.erase(it);
    finish(request, 200, "application/octet-stream", std::move(bytes));
  }

  static std::vector<std::uint8_t> to_bytes(std::string_view s) { return {s.begin(), s.end()}; }

  std::shared_ptr<ChannelSink> channel_for(std::uint64_t id) {
    std::lock_guard g(channels_mutex);
    auto& entry = channels[id];
    if (auto handle = entry.handle.lock()) return handle;
    if (!entry.channel)
      entry.channel = std::make_shared<MessageChannel>(
          id,
          [this](std::shared_ptr<MessageChannel> ch, MessageChannel::Ready r) {
            post([this, ch = std::move(ch), r = std::move(r)] { send_frame(ch, r); });
          },
          [this](std::uint64_t released) { post([this, released] { end_in_page(released); }); });
    auto handle = std::make_shared<ChannelHandle>(entry.channel);
    entry.handle = handle;
    return handle;
  }

  // The web process lets go of the channel's buffers and the page buffers it kept for it.
  void end_in_page(std::uint64_t id) {
    if (view)
      webkit_web_view_send_message_to_page(
          view, webkit_user_message_new("coquille:canal-fin", g_variant_new("(t)", static_cast<guint64>(id))), nullptr,
          nullptr, nullptr);
  }

  struct FrameSent {
    std::shared_ptr<MessageChannel> channel;
    int slot;
  };

  void send_frame(const std::shared_ptr<MessageChannel>& ch, const MessageChannel::Ready& r) {
    if (!view || ch->closed()) return ch->done(r.slot, false);
    GUnixFDList* fds = nullptr;
    if (r.announce) {
      fds = g_unix_fd_list_new();
      if (g_unix_fd_list_append(fds, r.announce->fd(), nullptr) < 0) {
        g_object_unref(fds);
        return ch->done(r.slot, false);
      }
    }
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        "coquille:canal",
        g_variant_new("(tut)", static_cast<guint64>(ch->id()), static_cast<guint32>(r.slot), static_cast<guint64>(r.size)),
        fds);
    if (fds) g_object_unref(fds);
    webkit_web_view_send_message_to_page(view, message, nullptr, &Impl::on_frame_reply, new FrameSent{ch, r.slot});
  }

  static void on_frame_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<FrameSent> sent(static_cast<FrameSent*>(data));
    WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    const bool delivered = reply && g_strcmp0(webkit_user_message_get_name(reply), "ok") == 0;
    if (reply) g_object_unref(reply);
    sent->channel->done(sent->slot, delivered);
  }

  // A page load ends every channel of the page before it; the web process lets go of their
  // buffers.
  void close_channels() {
    std::unordered_map<std::uint64_t, ChannelEntry> old;
    {
      std::lock_guard g(channels_mutex);
      old.swap(channels);
    }
    for (auto& [id, entry] : old) {
      entry.channel->close();
      end_in_page(id);
    }
  }

  // ---- calls ----
  class ScriptReply : public Reply {
   public:
    // The answer travels as the reply's error text, never as a JavaScript value made here: WebKit
    // deserialises each message into a shared context it replaces after a pause, and a value made
    // later in a context WebKit had let go (a held poll answers after that pause) corrupted the
    // engine's strings (crashes in jsc_value_new_string, then in string hashing).
    ScriptReply(Impl* impl, WebKitScriptMessageReply* reply) : impl_(impl), reply_(webkit_script_message_reply_ref(reply)) {}
    ~ScriptReply() override {
      // Never leave the page's promise pending.
      if (!done_.load()) error("aucune réponse");
    }
    void json(std::string text) override { answer("{\"v\":" + text + "}"); }
    void error(std::string text) override { answer("{\"e\":" + json_string(text) + "}"); }
    void bytes(std::vector<std::uint8_t> data) override {
      if (done_.exchange(true)) return;
      auto* reply = reply_;
      Impl* impl = impl_;
      impl->post([impl, reply, data = std::move(data)]() mutable {
        const std::uint64_t id = impl->keep_bytes(std::move(data));
        send_reply(reply, "{\"o\":" + std::to_string(id) + "}");
      });
    }

   private:
    void answer(std::string envelope) {
      if (done_.exchange(true)) return;
      auto* reply = reply_;
      impl_->post([reply, envelope = std::move(envelope)] { send_reply(reply, envelope); });
    }
    Impl* impl_;
    WebKitScriptMessageReply* reply_;  // released on the main thread once answered
    std::atomic<bool> done_{false};
  };

  std::uint64_t keep_bytes(std::vector<std::uint8_t> data) {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(pending_bytes, [&](const auto& p) { return now - p.second.made > PENDING_BYTES_LIMIT; });
    const std::uint64_t id = next_pending++;
    pending_bytes[id] = {std::move(data), now};
    return id;
  }

  static void send_reply(WebKitScriptMessageReply* reply, const std::string& envelope) {
    webkit_script_message_reply_return_error_message(reply, envelope.c_str());
    webkit_script_message_reply_unref(reply);
  }

  static std::string property(JSCValue* object, const char* name) {
    JSCValue* v = jsc_value_object_get_property(object, name);
    std::string out;
    if (v && jsc_value_is_string(v)) {
      char* s = jsc_value_to_string(v);
      out = s;
      g_free(s);
    }
    if (v) g_object_unref(v);
    return out;
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto answer = std::make_shared<ScriptReply>(impl, reply);
    const char* uri = impl->view ? webkit_web_view_get_uri(impl->view) : nullptr;
    if (!jsc_value_is_object(value) || property(value, "j") != impl->token || !uri ||
        !std::string_view(uri).starts_with(impl->origin + "/")) {
      answer->error("appel refusé");
      return TRUE;
    }
    std::string command = property(value, "c");
    std::string args = property(value, "a");
    if (command.starts_with(INTERNAL_PREFIX)) {
      impl->internal_call(command, args, answer);
      return TRUE;
    }
    if (impl->self.on_call) impl->self.on_call(BridgeCall{std::move(command), std::move(args), answer});
    else answer->error("aucun gestionnaire");
    return TRUE;
  }

  class RequestReply : public Reply {
   public:
    RequestReply(Impl* impl, WebKitURISchemeRequest* request) : impl_(impl), request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
    ~RequestReply() override {
      if (!done_.exchange(true)) {
        // Never leave the page's fetch hanging.
        auto* request = request_;
        impl_->post([request] {
          finish(request, 500, "text/plain; charset=utf-8", to_bytes("aucune réponse"));
          g_object_unref(request);
        });
      }
    }
    void json(std::string text) override { answer(200, "application/json", to_bytes(text)); }
    void bytes(std::vector<std::uint8_t> data) override { answer(200, "application/octet-stream", std::move(data)); }
    void error(std::string text) override { answer(400, "text/plain; charset=utf-8", to_bytes(text)); }

   private:
    void answer(int status, std::string type, std::vector<std::uint8_t> body) {
      if (done_.exchange(true)) return;
      auto* request = request_;
      impl_->post([request, status, type = std::move(type), body = std::move(body)]() mutable {
        finish(request, status, type, std::move(body));
        g_object_unref(request);
      });
    }
    Impl* impl_;
    WebKitURISchemeRequest* request_;
    std::atomic<bool> done_{false};
  };

  void serve_raw_call(WebKitURISchemeRequest* request, std::string command) {
    RawBody body;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
      SoupMessageHeadersIter it;
      soup_message_headers_iter_init(&it, h);
      const char *name, *value;
      while (soup_message_headers_iter_next(&it, &name, &value)) {
        std::string key = name;
        for (auto& c : key) c = static_cast<char>(g_ascii_tolower(c));
        if (key == "x-coquille") continue;
        body.headers[key] = value;
      }
    }
    if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
      std::uint8_t buffer[65536];
      for (;;) {
        gsize got = 0;
        if (!g_input_stream_read_all(in, buffer, sizeof buffer, &got, nullptr, nullptr)) break;
        body.bytes.insert(body.bytes.end(), buffer, buffer + got);
        if (got < sizeof buffer) break;
      }
      g_object_unref(in);
    }
    auto answer = std::make_shared<RequestReply>(this, request);
    if (command.starts_with(INTERNAL_PREFIX)) return answer->error("commande « " + command + " » refusée");
    if (self.on_call) self.on_call(BridgeCall{std::move(command), std::move(body), answer});
    else answer->error("aucun gestionnaire");
  }

  // ---- the window's own functions (theme) ----
  static bool settings_dark() {
    GtkSettings* s = gtk_settings_get_default();
    gboolean prefer = FALSE;
    gchar* name = nullptr;
    g_object_get(s, "gtk-application-prefer-dark-theme", &prefer, "gtk-theme-name", &name, nullptr);
    const bool dark = prefer || (name && (g_str_has_suffix(name, "-dark") || g_str_has_suffix(name, ":dark")));
    g_free(name);
    return dark;
  }

  void internal_call(const std::string& command, const std::string& args, const std::shared_ptr<Reply>& answer) {
    if (command == "plugin:window|theme") return answer->json(settings_dark() ? "\"dark\"" : "\"light\"");
    if (command == "plugin:window|set_theme") {
      GtkSettings* s = gtk_settings_get_default();
      if (!initial_dark) {
        gboolean prefer = FALSE;
        g_object_get(s, "gtk-application-prefer-dark-theme", &prefer, nullptr);
        initial_dark = prefer != FALSE;
      }
      bool dark = *initial_dark;
      if (args.find("\"dark\"") != std::string::npos) dark = true;
      else if (args.find("\"light\"") != std::string::npos) dark = false;
      g_object_set(s, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
      return answer->json("null");
    }
    answer->error("commande « " + command + " » refusée");
  }

  static void on_theme_notify(GObject*, GParamSpec*, gpointer data) {
    static_cast<Impl*>(data)->self.emit("plugin:window|theme_changed", settings_dark() ? "\"dark\"" : "\"light\"");
  }

  // ---- the main view ----
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view u = uri ? uri : "";
    // Outside content never loads here: only the page's own scheme, and the blob:, data: and
    // about: documents the page makes itself (frames of file previews).
    const bool ours = u.starts_with(impl->origin + "/") || u == impl->origin || u.starts_with("blob:") ||
                      u.starts_with("data:") || u.starts_with("about:");
    if (ours) {
      webkit_policy_decision_use(decision);
    } else {
      journal()->info("navigation refusée vers {}", u);
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_STARTED) mark_startup("navigation commencée (processus web prêt)");
    if (event == WEBKIT_LOAD_COMMITTED) {
      mark_startup("page engagée");
      impl->close_channels();
    }
    if (event == WEBKIT_LOAD_FINISHED) {
      mark_startup("page chargée");
      impl->trace_page_timing();
      if (impl->self.on_page_loaded) impl->self.on_page_loaded();
    }
  }

  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const auto action = impl->self.on_close_request ? impl->self.on_close_request() : CloseAction::close;
    switch (action) {
      case CloseAction::close: return FALSE;
      case CloseAction::hide: gtk_widget_hide(widget); return TRUE;
      case CloseAction::minimize: gtk_window_iconify(GTK_WINDOW(widget)); return TRUE;
    }
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->window = nullptr;
    impl->view = nullptr;
    impl->close_channels();
  }

  static gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                            gpointer data) {
    // Reload after a crash, but never loop: at most three reloads a minute.
    auto* impl = static_cast<Impl*>(data);
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(impl->crashes, [&](auto t) { return now - t > std::chrono::minutes(1); });
    impl->crashes.push_back(now);
    journal()->error("processus web terminé ({})", static_cast<int>(reason));
    if (impl->crashes.size() <= 3) webkit_web_view_reload(view);
    return TRUE;
  }

  bool open_window(const WindowOptions& o, std::string* error) {
    if (window) return true;
    if (!context) make_context();

    content = webkit_user_content_manager_new();
    std::string script = BRIDGE_JS;
    script = replace_all(std::move(script), "@GLOBAL@", options.bridge_global);
    script = replace_all(std::move(script), "@ORIGIN@", origin);
    script = replace_all(std::move(script), "@TOKEN@", token);
    script = replace_all(std::move(script), "@HANDLER@", HANDLER);
    script = replace_all(std::move(script), "@DELIVER@", DELIVER);
    const std::string pattern = origin + "/*";
    const gchar* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER, nullptr)) {
      if (error) *error = "gestionnaire de messages indisponible";
      return false;
    }
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + HANDLER).c_str(),
                     G_CALLBACK(&Impl::on_script_message), this);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, options.automation);
    // Driven runs read the page's console from the program's output.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.automation);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    if (software_gl) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                        "settings", settings, "is-controlled-by-automation",
                                        options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    mark_startup("vue web créée");
    if (!view) {
      if (error) *error = "vue web impossible à créer";
      return false;
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated), this);
    // The web process starts with the first load: start it before building the window, which
    // then gets done while that process loads its libraries.
    webkit_web_view_load_uri(view, (origin + o.path).c_str());
    mark_startup("chargement demandé");
    // The display set-up is done and the web process started: what this program starts from now
    // on (links, the updater) gets the environment as it was.
    for (const char* name : gl_hidden) g_unsetenv(name);
    gl_hidden.clear();
    take_back_lazy_speech();

    window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), o.width, o.height);
    GdkGeometry geometry{};
    geometry.min_width = o.min_width;
    geometry.min_height = o.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    if (o.position) {
      gtk_window_set_gravity(GTK_WINDOW(window), GDK_GRAVITY_NORTH_WEST);
      gtk_window_move(GTK_WINDOW(window), o.position->first, o.position->second);
    }
    if (o.icon) set_icon(*o.icon);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(&Impl::on_delete), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(&Impl::on_focus_in), this);
    g_signal_connect(window, "destroy", G_CALLBACK(&Impl::on_destroy), this);
    gtk_widget_show(GTK_WIDGET(view));
    if (o.visible) gtk_widget_show(window);
    else gtk_widget_realize(window);

    GtkSettings* s = gtk_settings_get_default();
    g_signal_connect(s, "notify::gtk-theme-name", G_CALLBACK(&Impl::on_theme_notify), this);

    return true;
  }

  static GdkPixbuf* pixbuf_of(const Picture& p) {
    auto* copy = new std::vector<std::uint8_t>(p.rgba);
    return gdk_pixbuf_new_from_data(
        copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, p.width, p.height, p.width * 4,
        [](guchar*, gpointer c) { delete static_cast<std::vector<std::uint8_t>*>(c); }, copy);
  }

  static bool well_formed(const Picture& p) {
    return p.width > 0 && p.height > 0 && p.rgba.size() == static_cast<std::size_t>(p.width) * p.height * 4;
  }

  void set_icon(const Picture& picture) {
    if (!well_formed(picture)) return;
    icon = picture;
    apply_icon();
  }

  void set_overlay(const std::optional<Picture>& picture) {
    overlay = picture && well_formed(*picture) ? picture : std::nullopt;
    apply_icon();
  }

  // The window icon at the usual sizes (X refuses a single property as large as a 512-pixel
  // icon, and GTK then sets none), each with the overlay scaled into its bottom-right quarter, as
  // a taskbar overlay shows it.
  void apply_icon() {
    if (!window || !icon) return;
    GdkPixbuf* source = pixbuf_of(*icon);
    GdkPixbuf* badge = overlay ? pixbuf_of(*overlay) : nullptr;
    GList* sizes = nullptr;
    for (int side : {16, 24, 32, 48, 64, 128, 256}) {
      if (side > std::max(icon->width, icon->height)) break;
      GdkPixbuf* p = gdk_pixbuf_scale_simple(source, side, side, GDK_INTERP_HYPER);
      if (badge) {
        const int half = side / 2, corner = side - half;
        gdk_pixbuf_composite(badge, p, corner, corner, half, half, corner, corner,
                             static_cast<double>(half) / overlay->width, static_cast<double>(half) / overlay->height,
                             GDK_INTERP_BILINEAR, 255);
      }
      sizes = g_list_append(sizes, p);
    }
    if (!sizes) sizes = g_list_append(sizes, g_object_ref(source));  // smaller than any usual size
    gtk_window_set_icon_list(GTK_WINDOW(window), sizes);
    g_list_free_full(sizes, g_object_unref);
    if (badge) g_object_unref(badge);
    g_object_unref(source);
  }

  static gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);  // the user came: the request is met
    return FALSE;
  }

  void show_window() {
    if (!window) return;
    GtkWindow* w = GTK_WINDOW(window);
    gtk_window_deiconify(w);
    gtk_widget_show(window);
    guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    GdkWindow* gw = gtk_widget_get_window(window);
    if (gw && GDK_IS_X11_WINDOW(gw)) time = gdk_x11_get_server_time(gw);
#endif
    gtk_window_present_with_time(w, time);
  }

  void minimize_window() {
    if (!window) return;
    // Iconified before it is mapped, a hidden window maps straight into the minimised state.
    gtk_window_iconify(GTK_WINDOW(window));
    gtk_widget_show(window);
  }

  // The page's own steps (scripts fetched, run, DOM ready) beside the shell's, when they are traced.
  void trace_page_timing() {
    if (!view || !journal()->should_log(spdlog::level::debug)) return;
    static constexpr std::string_view SCRIPT =
        "(() => { const f = (x) => Math.round(x); const n = performance.getEntriesByType('navigation')[0];"
        " const r = performance.getEntriesByType('resource').map((e) => e.name.replace(/^.*\\//, '') + ' ' +"
        " f(e.startTime) + '-' + f(e.responseEnd)).concat(performance.getEntriesByType('mark').map((e) => e.name +"
        " ' ' + f(e.startTime)));"
        " return n ? 'réponse ' + f(n.responseEnd) + ', DOM interactif ' + f(n.domInteractive) + ', DOMContentLoaded ' +"
        " f(n.domContentLoadedEventStart) + '-' + f(n.domContentLoadedEventEnd) + ', load ' + f(n.loadEventStart) +"
        " ' ms après la navigation ; ' + r.join(', ') : 'pas de mesure de navigation'; })()";
    webkit_web_view_evaluate_javascript(
        view, SCRIPT.data(), static_cast<gssize>(SCRIPT.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (!value) return;
          gchar* text = jsc_value_to_string(value);
          journal()->debug("démarrage, côté page : {}", text ? text : "");
          g_free(text);
          g_object_unref(value);
        },
        nullptr);
  }

  void emit(std::string_view name, std::string payload) {
    std::string script = "(window." + std::string(DELIVER) + "||function(){})(" + json_string(name) + "," +
                         replace_all(replace_all(std::move(payload), "\xE2\x80\xA8", "\\u2028"), "\xE2\x80\xA9", "\\u2029") +
                         ")";
    post([this, script = std::move(script)] {
      if (!view) return;
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    });
  }
};

Shell::Shell(ShellOptions options, PageStore store)
    : impl_(std::make_unique<Impl>(*this, std::move(options), std::move(store))) {}

Shell::~Shell() {
  if (impl_->app) g_object_unref(impl_->app);
}

std::optional<int> Shell::run(int argc, char** argv, std::string* failure) {
  // GTK's own start-up ends the process with its English message and code 1 when there is no
  // display: open it first, so the program can say why it stops in its own words.
  mark_startup("initialisation de GTK");
  if (!gtk_init_check(&argc, &argv)) {
    const char* x = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    if (failure) {
      if ((x && *x) || (wayland && *wayland))
        *failure = std::string("affichage « ") + (x && *x ? x : wayland) + " » inaccessible";
      else
        *failure = "aucun affichage (ni DISPLAY ni WAYLAND_DISPLAY n'est défini)";
    }
    return std::nullopt;
  }
  mark_startup("GTK prêt");
  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (!impl_->options.unique) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  impl_->app = gtk_application_new(impl_->options.application_id.c_str(), flags);
  g_signal_connect(impl_->app, "command-line", G_CALLBACK(&Impl::on_command_line), impl_.get());
  // Registered here rather than inside g_application_run, which would only print its failure.
  GError* e = nullptr;
  if (!g_application_register(G_APPLICATION(impl_->app), nullptr, &e)) {
    if (failure) *failure = std::string("application non enregistrée : ") + (e ? e->message : "raison inconnue");
    g_clear_error(&e);
    return std::nullopt;
  }
  mark_startup("inscrit sur le bus de session");
  if (!g_application_get_is_remote(G_APPLICATION(impl_->app))) impl_->start_network_process();
  const int status = g_application_run(G_APPLICATION(impl_->app), argc, argv);
  return status != 0 ? status : impl_->exit_code;
}

void Shell::quit(int code) {
  impl_->exit_code = code;
  if (impl_->window) gtk_widget_destroy(impl_->window);
  if (impl_->app) g_application_quit(G_APPLICATION(impl_->app));
}

void Shell::release_single_instance() {
  if (!impl_->app || !impl_->options.unique) return;
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(impl_->app));
  if (!bus) return;
  // Synchronous: once it answers, the bus hands the name to whoever asks next.
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "ReleaseName", g_variant_new("(s)", impl_->options.application_id.c_str()),
                                            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (r) g_variant_unref(r);
}

bool Shell::open_window(const WindowOptions& options, std::string* error) { return impl_->open_window(options, error); }
bool Shell::has_window() const { return impl_->window != nullptr; }
void Shell::show_window() { impl_->show_window(); }
void Shell::minimize_window() { impl_->minimize_window(); }
bool Shell::window_active() const { return impl_->window && gtk_window_is_active(GTK_WINDOW(impl_->window)); }
void Shell::set_window_icon(const Picture& icon) { impl_->set_icon(icon); }
bool Shell::window_visible() const { return impl_->window && gtk_widget_get_visible(impl_->window); }
void Shell::request_attention() {
  if (impl_->window) gtk_window_set_urgency_hint(GTK_WINDOW(impl_->window), TRUE);
}
void Shell::set_window_overlay(const std::optional<Picture>& overlay) { impl_->set_overlay(overlay); }
void Shell::emit(std::string_view name, std::string payload_json) { impl_->emit(name, std::move(payload_json)); }
std::shared_ptr<ChannelSink> Shell::channel(std::uint64_t id) { return impl_->channel_for(id); }
void Shell::poster(std::function<void()> travail) { impl_->post(std::move(travail)); }
bool Shell::automation() const { return impl_->options.automation; }

}  // namespace plateforme::coquille

namespace plateforme::coquille {

std::optional<Picture> decode_png(std::span<const std::uint8_t> png, int largest_side) {
  GInputStream* in = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  GdkPixbuf* raw = largest_side > 0 ? gdk_pixbuf_new_from_stream_at_scale(in, largest_side, largest_side, TRUE, nullptr, nullptr)
                                    : gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
  g_object_unref(in);
  if (!raw) return std::nullopt;
  GdkPixbuf* pixbuf = gdk_pixbuf_get_has_alpha(raw) ? GDK_PIXBUF(g_object_ref(raw)) : gdk_pixbuf_add_alpha(raw, FALSE, 0, 0, 0);
  g_object_unref(raw);
  Picture p;
  p.width = gdk_pixbuf_get_width(pixbuf);
  p.height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
  p.rgba.resize(static_cast<std::size_t>(p.width) * p.height * 4);
  for (int y = 0; y < p.height; ++y)
    std::memcpy(&p.rgba[static_cast<std::size_t>(y) * p.width * 4], px + static_cast<std::size_t>(y) * stride,
                static_cast<std::size_t>(p.width) * 4);
  g_object_unref(pixbuf);
  return p;
}

}  // namespace plateforme::coquille
