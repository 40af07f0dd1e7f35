#include "plateforme/livekit/audio_module.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <atomic>
#include <string_view>

#include "gst.hpp"
#include "journal.hpp"

namespace plateforme::livekit {

namespace {

// Marks a remote input on its way out of the playout pipeline (see ~PlayoutInput).
constexpr const char* EN_RETRAIT = "soriel-en-retrait";


constexpr std::size_t SAMPLES_PER_FRAME = 480;  // 10 ms at 48 kHz, one channel

std::weak_ptr<AudioModule>& the_module() {
  static std::weak_ptr<AudioModule> module;
  return module;
}
std::mutex& module_mutex() {
  static std::mutex m;
  return m;
}

std::string device_string(GstDevice* device, const char* property) {
  gchar* value = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(device), property)) g_object_get(device, property, &value, nullptr);
  std::string out = value ? value : "";
  g_free(value);
  return out;
}

bool is_monitor(GstDevice* device) {
  GstStructure* props = gst_device_get_properties(device);
  bool monitor = false;
  if (props) {
    const gchar* cls = gst_structure_get_string(props, "device.class");
    monitor = cls && std::string(cls) == "monitor";
    gst_structure_free(props);
  }
  return monitor;
}

bool set_state(GstElement* pipeline, GstState state) {
  const auto r = gst_element_set_state(pipeline, state);
  if (r == GST_STATE_CHANGE_FAILURE) return false;
  if (r == GST_STATE_CHANGE_ASYNC) {
    GstState current;
    return gst_element_get_state(pipeline, &current, nullptr, 2 * GST_SECOND) != GST_STATE_CHANGE_FAILURE;
  }
  return true;
}

struct Entry {
  std::string id;  // internal name, or "" when the device has none
  std::string name;
};

}  // namespace

struct AudioModule::Impl {
  std::mutex mutex;
  // PulseAudio's own provider, not a device monitor: a monitor also brings devices of other
  // providers (DeckLink, PipeWire, ALSA) that pulsesrc and pulsesink cannot open by their ids, and
  // starts even when no PulseAudio server answers.
  GstDeviceProvider* provider = nullptr;
  std::string probe_name;

  // recording: pulsesrc → 48 kHz mono → webrtcdsp → frames for the published tracks
  GstElement* recording = nullptr;
  GstElement* source = nullptr;
  GstElement* dsp = nullptr;
  std::vector<std::int16_t> pending;
  std::shared_ptr<AudioSource> target;
  bool recording_running = false;

  // playout: a silent input keeps the mixer (and the echo probe) running; remote tracks add theirs
  GstElement* playout = nullptr;
  GstElement* mixer = nullptr;
  GstElement* speaker = nullptr;
  bool playout_running = false;

  std::optional<std::string> recording_device;  // pulse name; none: the system default
  std::optional<std::string> playout_device;
  AudioProcessing processing;
  int users = 0;

  // What each pipeline's bus reported since it last started. Written by GStreamer's threads, so
  // under a lock of its own: the module's lock is held while a pipeline stops, which waits for
  // those threads.
  struct Watch {
    Impl* impl;
    const char* what;  // "recording", "playout"
    const char* label;  // for the log
  };
  Watch recording_watch{this, "recording", "entrée audio"};
  Watch playout_watch{this, "playout", "sortie audio"};
  mutable std::mutex failure_mutex;
  std::optional<std::string> recording_failure, playout_failure;
  // A failed pipeline is stopped from GStreamer's own thread pool (not from the streaming thread
  // that reports it, which the stop waits for). Until then it stays wedged: its sink waits for a
  // device that is gone, and taking an input out of it would wait forever. The module's end
  // cuts those late calls off.
  struct Alive {
    explicit Alive(Impl* i) : impl(i) {}
    std::mutex mutex;
    Impl* impl;
  };
  std::shared_ptr<Alive> alive = std::make_shared<Alive>(this);

  GstElement* pipeline_of(const char* what) { return std::string_view(what) == "recording" ? recording : playout; }

  // Stops a pipeline whose device failed, unless it was restarted since.
  void stop_failed(GstElement* pipeline, const char* what) {
    std::lock_guard lock(mutex);
    {
      std::lock_guard failure_lock(failure_mutex);
      if (!failure_of(what)) return;
    }
    if (pipeline == pipeline_of(what)) gst_element_set_state(pipeline, GST_STATE_NULL);
  }

  std::optional<std::string>& failure_of(const char* what) {
    return std::string_view(what) == "recording" ? recording_failure : playout_failure;
  }

  // Every message is handled here and dropped: nothing else reads these buses, and kept messages
  // would pile up for as long as the module runs.
  static void watch_bus(GstElement* pipeline, Watch* watch) {
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    gst_bus_set_sync_handler(
        bus,
        +[](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
          auto* w = static_cast<Watch*>(data);
          const bool error = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
          if (!error && GST_MESSAGE_TYPE(message) != GST_MESSAGE_WARNING) return GST_BUS_DROP;
          if (GST_MESSAGE_SRC(message) && g_object_get_data(G_OBJECT(GST_MESSAGE_SRC(message)), EN_RETRAIT))
            return GST_BUS_DROP;
          GError* e = nullptr;
          gchar* debug = nullptr;
          if (error)
            gst_message_parse_error(message, &e, &debug);
          else
            gst_message_parse_warning(message, &e, &debug);
          const gchar* nom = GST_MESSAGE_SRC(message) ? GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) : nullptr;
          const std::string source = nom ? nom : "?";
          const std::string text = e ? e->message : "?";
          if (error) {
            // The device stopped under us (its server gone): the pipeline stops too, until a
            // device is selected or the module is used again.
            log_media()->error("{} : {} ({})", w->label, text, source);
            {
              std::lock_guard lock(w->impl->failure_mutex);
              if (!w->impl->failure_of(w->what))
                w->impl->failure_of(w->what) = std::string("Audio operation failed: ") + w->what + " failed";
            }
            struct Arret {
              std::shared_ptr<Alive> alive;
              const char* what;
            };
            gst_element_call_async(
                w->impl->pipeline_of(w->what),
                +[](GstElement* pipeline, gpointer data) {
                  auto* arret = static_cast<Arret*>(data);
                  std::lock_guard alive_lock(arret->alive->mutex);
                  if (Impl* impl = arret->alive->impl) impl->stop_failed(pipeline, arret->what);
                },
                new Arret{w->impl->alive, w->what}, +[](gpointer data) { delete static_cast<Arret*>(data); });
          } else {
            log_media()->warn("{} : {} ({})", w->label, text, source);
          }
          if (e) g_error_free(e);
          g_free(debug);
          return GST_BUS_DROP;
        },
        watch, nullptr);
    gst_object_unref(bus);
  }

  std::vector<Entry> list(const char* klass) {
    std::vector<Entry> out;
    GList* devices = gst_device_provider_get_devices(provider);
    for (GList* l = devices; l; l = l->next) {
      auto* device = GST_DEVICE(l->data);
      if (!gst_device_has_classes(device, klass)) continue;
      if (std::string(klass) == "Audio/Source" && is_monitor(device)) continue;
      gchar* name = gst_device_get_display_name(device);
      out.push_back({device_string(device, "internal-name"), name ? name : ""});
      g_free(name);
    }
    g_list_free_full(devices, gst_object_unref);
    return out;
  }

  // The pulse name for an id of the list ("" for the empty id: the default), or Error "Device not found".
  std::string resolve(const char* klass, const std::string& id) {
    if (id.empty()) return {};  // the server's default device
    const auto devices = list(klass);
    if (id.starts_with("index:")) {
      // Digits only: no sign, no blank, nothing after.
      const std::string digits = id.substr(6);
      const bool number = !digits.empty() && digits.size() <= 9 &&
                          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (number && std::stoul(digits) < devices.size()) return devices[std::stoul(digits)].id;
      throw Error("Device not found");
    }
    for (const auto& d : devices)
      if (!d.id.empty() && d.id == id) return d.id;
    throw Error("Device not found");
  }

  void apply_processing() {
    if (!dsp) return;
    const bool own = !processing.prefer_builtin;
    g_object_set(dsp, "echo-cancel", own && processing.echo_cancellation, "noise-suppression",
                 own && processing.noise_suppression, "gain-control", own && processing.auto_gain_control, nullptr);
  }

  void build_playout() {
    if (playout) return;
    playout = gst_pipeline_new("sortie-audio");
    watch_bus(playout, &playout_watch);
    mixer = make_element("audiomixer");
    auto* silence = make_element("audiotestsrc");
    g_object_set(silence, "is-live", TRUE, "wave", 4 /* silence */, "samplesperbuffer", 480, nullptr);
    auto* silence_caps = make_element("capsfilter");
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, 48000,
                                        "channels", G_TYPE_INT, 1, nullptr);
    g_object_set(silence_caps, "caps", caps, nullptr);
    auto* convert = make_element("audioconvert");
    auto* resample = make_element("audioresample");
    auto* probe = make_element("webrtcechoprobe", probe_name.c_str());
    auto* convert2 = make_element("audioconvert");
    speaker = make_element("pulsesink");
    g_object_set(speaker, "sync", FALSE, "buffer-time", G_GINT64_CONSTANT(60000), "latency-time", G_GINT64_CONSTANT(10000),
                 nullptr);
    if (playout_device) g_object_set(speaker, "device", playout_device->c_str(), nullptr);
    auto* mixed_caps = make_element("capsfilter");
    g_object_set(mixed_caps, "caps", caps, nullptr);
    gst_caps_unref(caps);
    gst_bin_add_many(GST_BIN(playout), silence, silence_caps, mixer, mixed_caps, convert, resample, probe, convert2,
                     speaker, nullptr);
    gst_element_link_many(silence, silence_caps, mixer, mixed_caps, convert, resample, probe, convert2, speaker, nullptr);
  }

  void build_recording() {
    if (recording) return;
    recording = gst_pipeline_new("entree-audio");
    watch_bus(recording, &recording_watch);
    source = make_element("pulsesrc");
    g_object_set(source, "buffer-time", G_GINT64_CONSTANT(40000), "latency-time", G_GINT64_CONSTANT(10000), nullptr);
    if (recording_device) g_object_set(source, "device", recording_device->c_str(), nullptr);
    auto* convert = make_element("audioconvert");
    auto* resample = make_element("audioresample");
    auto* caps = make_element("capsfilter");
    GstCaps* raw = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, 48000,
                                       "channels", G_TYPE_INT, 1, "layout", G_TYPE_STRING, "interleaved", nullptr);
    g_object_set(caps, "caps", raw, nullptr);
    gst_caps_unref(raw);
    dsp = make_element("webrtcdsp");
    g_object_set(dsp, "probe", probe_name.c_str(), nullptr);
    apply_processing();
    auto* sink = make_element("appsink");
    // Not waiting for the first samples to call the recording started: a quiet source may take
    // seconds to deliver, and the caller holds its locks meanwhile.
    g_object_set(sink, "sync", FALSE, "async", FALSE, "emit-signals", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = +[](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
      auto* self = static_cast<Impl*>(data);
      GstSample* sample = gst_app_sink_pull_sample(appsink);
      if (!sample) return GST_FLOW_OK;
      GstMapInfo map;
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const auto* samples = reinterpret_cast<const std::int16_t*>(map.data);
        self->pending.insert(self->pending.end(), samples, samples + map.size / 2);
        gst_buffer_unmap(buffer, &map);
        std::size_t used = 0;
        while (self->pending.size() - used >= SAMPLES_PER_FRAME) {
          AudioFrame f;
          f.samples.assign(self->pending.begin() + static_cast<std::ptrdiff_t>(used),
                           self->pending.begin() + static_cast<std::ptrdiff_t>(used + SAMPLES_PER_FRAME));
          self->target->push_frame(f);
          used += SAMPLES_PER_FRAME;
        }
        self->pending.erase(self->pending.begin(), self->pending.begin() + static_cast<std::ptrdiff_t>(used));
      }
      gst_sample_unref(sample);
      return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    gst_bin_add_many(GST_BIN(recording), source, convert, resample, caps, dsp, sink, nullptr);
    gst_element_link_many(source, convert, resample, caps, dsp, sink, nullptr);
  }

  // The three steps of a (re)start, each with the text the module reports for it.
  void restart(GstElement*& pipeline, bool& running, const char* what, const std::function<void()>& reconfigure) {
    if (running && !set_state(pipeline, GST_STATE_NULL))
      throw Error(std::string("Audio operation failed: stop_") + what + " failed");
    running = false;
    {
      std::lock_guard lock(failure_mutex);
      failure_of(what).reset();
    }
    reconfigure();
    if (!pipeline) return;
    if (!set_state(pipeline, GST_STATE_READY)) throw Error(std::string("Audio operation failed: init_") + what + " failed");
    if (!set_state(pipeline, GST_STATE_PLAYING))
      throw Error(std::string("Audio operation failed: start_") + what + " failed");
    running = true;
  }
};

std::shared_ptr<AudioModule> AudioModule::obtain() {
  std::lock_guard lock(module_mutex());
  if (auto existing = the_module().lock()) return existing;
  try {
    ensure_gstreamer();
  } catch (const Error&) {
    throw Error("Failed to initialize platform audio");
  }
  std::shared_ptr<AudioModule> module(new AudioModule());
  auto& impl = *module->impl_;
  impl.provider = gst_device_provider_factory_get_by_name("pulsedeviceprovider");
  if (!impl.provider) throw Error("Failed to initialize platform audio");
  // Started, it follows the server's devices as they come and go, and fails when no server answers.
  if (!gst_device_provider_start(impl.provider)) {
    gst_object_unref(impl.provider);
    impl.provider = nullptr;
    throw Error("Failed to initialize platform audio");
  }
  the_module() = module;
  return module;
}

AudioModule::AudioModule() : impl_(std::make_unique<Impl>()), recording_source_(std::make_shared<AudioSource>(48000, 1, 100)) {
  static std::atomic<int> counter{0};
  impl_->probe_name = "sonde-echo-" + std::to_string(counter++);
  impl_->target = recording_source_;
}

AudioModule::~AudioModule() {
  {
    std::lock_guard alive_lock(impl_->alive->mutex);
    impl_->alive->impl = nullptr;
  }
  std::lock_guard lock(impl_->mutex);
  for (GstElement* p : {impl_->recording, impl_->playout}) {
    if (!p) continue;
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
  }
  if (impl_->provider) {
    gst_device_provider_stop(impl_->provider);
    gst_object_unref(impl_->provider);
  }
}

int AudioModule::recording_device_count() {
  std::lock_guard lock(impl_->mutex);
  return static_cast<int>(impl_->list("Audio/Source").size());
}

int AudioModule::playout_device_count() {
  std::lock_guard lock(impl_->mutex);
  return static_cast<int>(impl_->list("Audio/Sink").size());
}

namespace {
std::optional<AudioDevice> describe(const std::vector<Entry>& devices, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) return std::nullopt;
  const auto& d = devices[static_cast<std::size_t>(index)];
  return AudioDevice{d.id.empty() ? "index:" + std::to_string(index) : d.id, d.name};
}
}  // namespace

std::optional<AudioDevice> AudioModule::recording_device(int index) {
  std::lock_guard lock(impl_->mutex);
  return describe(impl_->list("Audio/Source"), index);
}

std::optional<AudioDevice> AudioModule::playout_device(int index) {
  std::lock_guard lock(impl_->mutex);
  return describe(impl_->list("Audio/Sink"), index);
}

void AudioModule::select_recording_device(const std::string& id) {
  std::lock_guard lock(impl_->mutex);
  auto& impl = *impl_;
  const std::string name = impl.resolve("Audio/Source", id);
  if (!impl.recording_running) {
    impl.recording_device = name.empty() ? std::nullopt : std::optional(name);
    if (impl.source) g_object_set(impl.source, "device", name.empty() ? nullptr : name.c_str(), nullptr);
    return;
  }
  impl.restart(impl.recording, impl.recording_running, "recording", [&] {
    impl.recording_device = name.empty() ? std::nullopt : std::optional(name);
    g_object_set(impl.source, "device", name.empty() ? nullptr : name.c_str(), nullptr);
  });
}

void AudioModule::select_playout_device(const std::string& id) {
  std::lock_guard lock(impl_->mutex);
  auto& impl = *impl_;
  const std::string name = impl.resolve("Audio/Sink", id);
  if (!impl.playout_running) {
    impl.playout_device = name.empty() ? std::nullopt : std::optional(name);
    if (impl.speaker) g_object_set(impl.speaker, "device", name.empty() ? nullptr : name.c_str(), nullptr);
    return;
  }
  impl.restart(impl.playout, impl.playout_running, "playout", [&] {
    impl.playout_device = name.empty() ? std::nullopt : std::optional(name);
    g_object_set(impl.speaker, "device", name.empty() ? nullptr : name.c_str(), nullptr);
  });
}

void AudioModule::set_processing(const AudioProcessing& processing) {
  std::lock_guard lock(impl_->mutex);
  auto& impl = *impl_;
  impl.processing = processing;
  // The processor takes its switches when it starts: a running one is restarted, a stopped one
  // (between two uses, or after its device failed) is given them for its next start.
  if (impl.recording_running) impl.restart(impl.recording, impl.recording_running, "recording", [&] { impl.apply_processing(); });
  else impl.apply_processing();
}

std::optional<Error> AudioModule::failure() const {
  std::lock_guard lock(impl_->failure_mutex);
  if (impl_->recording_failure) return Error(*impl_->recording_failure);
  if (impl_->playout_failure) return Error(*impl_->playout_failure);
  return std::nullopt;
}

void AudioModule::begin_use() {
  std::lock_guard lock(impl_->mutex);
  auto& impl = *impl_;
  if (impl.users++ > 0) return;
  try {
    impl.build_playout();
    impl.restart(impl.playout, impl.playout_running, "playout", [] {});
  } catch (const Error& e) {
    log_media()->warn("sortie audio : {}", e.what());
  }
  try {
    impl.build_recording();
    impl.restart(impl.recording, impl.recording_running, "recording", [] {});
  } catch (const Error& e) {
    log_media()->warn("entrée audio : {}", e.what());
  }
}

void AudioModule::end_use() {
  std::lock_guard lock(impl_->mutex);
  auto& impl = *impl_;
  if (impl.users == 0 || --impl.users > 0) return;
  if (impl.recording) set_state(impl.recording, GST_STATE_NULL);
  impl.recording_running = false;
  impl.pending.clear();
  if (impl.playout) set_state(impl.playout, GST_STATE_NULL);
  impl.playout_running = false;
}

namespace {

// One remote track's audio on its way to the mixer. Frames come in bursts (two per 20 ms Opus
// packet, more after a network hiccup), so each input keeps its own continuous timeline a little
// ahead of the mixer's clock; stamping frames on arrival would make a burst's frames overlap and
// the mixer would drop all but one of them.
class PlayoutInput : public detail::AudioSink {
 public:
  // How far ahead of the clock a timeline (re)starts: room for the usual jitter.
  static constexpr GstClockTime LEAD = 40 * GST_MSECOND;
  // Past this the producer runs ahead of the speaker (or the pipeline restarted): start again.
  static constexpr GstClockTime MAX_AHEAD = 200 * GST_MSECOND;

  PlayoutInput(GstElement* pipeline, GstElement* mixer) : pipeline_(pipeline), mixer_(mixer) {
    gst_object_ref(pipeline_);
    src_ = make_element("appsrc");
    g_object_set(src_, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", FALSE, "min-latency", G_GINT64_CONSTANT(0),
                 "max-latency", static_cast<gint64>(MAX_AHEAD), "max-time", static_cast<guint64>(2 * MAX_AHEAD), nullptr);
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, 48000,
                                        "channels", G_TYPE_INT, 1, "layout", G_TYPE_STRING, "interleaved", nullptr);
    g_object_set(src_, "caps", caps, nullptr);
    gst_caps_unref(caps);
    gst_bin_add(GST_BIN(pipeline_), src_);
    pad_ = gst_element_request_pad_simple(mixer_, "sink_%u");
    GstPad* out = gst_element_get_static_pad(src_, "src");
    gst_pad_link(out, pad_);
    gst_object_unref(out);
    gst_element_sync_state_with_parent(src_);
  }
  ~PlayoutInput() override {
    // Out of the mixer before it stops: its push may be waiting in a mixer held up by a device
    // that just failed, and stopping it first would wait for that push while the failed pipeline
    // is being stopped from another thread (each waiting for the other). Releasing the mixer's
    // pad flushes it, so the push returns; the input's own complaint about the link it lost on
    // the way out is no device failure.
    g_object_set_data(G_OBJECT(src_), EN_RETRAIT, GINT_TO_POINTER(1));
    gst_element_set_locked_state(src_, TRUE);
    gst_element_release_request_pad(mixer_, pad_);
    gst_object_unref(pad_);
    gst_element_set_state(src_, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(pipeline_), src_);
    gst_object_unref(pipeline_);
  }
  void deliver(const AudioFrame& frame) override {
    // Only while playing: nobody would hear it otherwise, and during a restart (another device)
    // the clock and base time are those of the old run; a frame stamped on that timeline would
    // hold back the frames after it.
    GstState state = GST_STATE_NULL, pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline_, &state, &pending, 0);
    GstClock* clock = state == GST_STATE_PLAYING && pending == GST_STATE_VOID_PENDING ? gst_element_get_clock(pipeline_) : nullptr;
    if (!clock) {
      next_ = GST_CLOCK_TIME_NONE;
      return;
    }
    const GstClockTime base = gst_element_get_base_time(pipeline_);
    const GstClockTime now = gst_clock_get_time(clock) - base;
    gst_object_unref(clock);
    if (base != base_ || !GST_CLOCK_TIME_IS_VALID(next_) || next_ < now || next_ > now + MAX_AHEAD) next_ = now + LEAD;
    base_ = base;
    GstBuffer* b = gst_buffer_new_memdup(frame.samples.data(), frame.samples.size() * sizeof(std::int16_t));
    const GstClockTime duration = gst_util_uint64_scale(frame.samples_per_channel(), GST_SECOND, 48000);
    GST_BUFFER_PTS(b) = next_;
    GST_BUFFER_DURATION(b) = duration;
    next_ += duration;
    gst_app_src_push_buffer(GST_APP_SRC(src_), b);
  }
  bool has_room() const override { return true; }

 private:
  GstElement* pipeline_;
  GstElement* mixer_;
  GstElement* src_ = nullptr;
  GstPad* pad_ = nullptr;
  GstClockTime next_ = GST_CLOCK_TIME_NONE;  // where the next frame goes on the mixer's timeline
  GstClockTime base_ = GST_CLOCK_TIME_NONE;  // the run that timeline belongs to
};

}  // namespace

std::shared_ptr<detail::AudioSink> AudioModule::playout_input() {
  std::lock_guard lock(impl_->mutex);
  auto& impl = *impl_;
  impl.build_playout();
  return std::make_shared<PlayoutInput>(impl.playout, impl.mixer);
}

}  // namespace plateforme::livekit
