/*
 * Builds the sending half of a WebRTC connection out of GStreamer elements. Raw pictures or
 * samples are pushed into an appsrc, pass a valve, are encoded to VP8 or Opus, packed into RTP and
 * handed to a sink pad requested from webrtcbin. PublishBranch holds what both kinds share
 * (elements, pad, transceiver, open and removed flags), while VideoBranch and AudioBranch build
 * their chain and feed it. A branch is created with its valve closed and then attached to its
 * source; set_open() lets frames through, and remove() takes the branch apart for good.
 */
#include "emission.hpp"

#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>
#include <gst/rtp/rtp.h>
#include <gst/video/video.h>
#include <libyuv/planar_functions.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "journal.hpp"
#include "plateforme/livekit/types.hpp"

namespace plateforme::livekit {

namespace {

constexpr const char* URI_MID = "urn:ietf:params:rtp-hdrext:sdes:mid";
constexpr const char* URI_RID = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
constexpr const char* URI_AUDIO_LEVEL = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";

// The generator is shared by the branches and is not thread-safe by itself, hence the lock. The
// range leaves out 0 and stays within 31 bits.
std::uint32_t random_ssrc() {
  static std::mutex m;
  static std::mt19937 rng{std::random_device{}()};
  std::lock_guard lock(m);
  return std::uniform_int_distribution<std::uint32_t>(1, 0x7fffffff)(rng);
}

// The id must match the number of the "extmap-<id>" field in the RTP caps: receivers find the
// meaning of an extension through that mapping. The caller owns a reference and either keeps it or
// releases it once a payloader has the extension.
GstRTPHeaderExtension* make_extension(const char* factory, int id) {
  auto* e = GST_RTP_HEADER_EXTENSION(make_element(factory));
  gst_rtp_header_extension_set_id(e, static_cast<guint>(id));
  return e;
}

// Consumes the caller's reference to the caps; the element keeps one of its own. Works on an
// appsrc too, which has the same "caps" property.
void set_caps(GstElement* capsfilter, GstCaps* caps) {
  g_object_set(capsfilter, "caps", caps, nullptr);
  gst_caps_unref(caps);
}

// Encodings LiveKit's clients use for a layer of this height.
struct Preset {
  int height;
  std::uint32_t bitrate;
  int framerate;
};
// Must stay sorted from tallest to smallest, because preset_for() returns the first entry that
// fits.
constexpr Preset PRESETS[] = {{1080, 3'000'000, 30}, {720, 1'700'000, 30}, {540, 800'000, 25},
                              {360, 450'000, 20},    {216, 180'000, 20},   {180, 160'000, 20}};

// Picks the tallest preset not above the given height: 400 rows gives the 360 entry (450 kbit/s,
// 20 fps). Below 180 rows the fallback applies.
Preset preset_for(int height) {
  for (const auto& p : PRESETS)
    if (height >= p.height) return p;
  return {90, 90'000, 20};
}

}  // namespace

// Returns either one layer without a RID, or three ordered from smallest to largest. A top bitrate
// or frame rate of 0 means the preset's. For 1280x720 with simulcast: q is 320x180 at 160 kbit/s,
// h is 640x360 at 450 kbit/s, f is the full size at 1.7 Mbit/s.
std::vector<LayerSpec> camera_layers(int width, int height, bool simulcast, std::uint32_t top_bitrate,
                                     int top_framerate) {
  const Preset top = preset_for(height);
  LayerSpec full{"", width, height, top_bitrate ? top_bitrate : top.bitrate, top_framerate > 0 ? top_framerate : top.framerate};
  if (!simulcast || height < 720) return {full};
  auto layer = [&](const char* rid, int divisor) {
    // Sizes are rounded down to even numbers, as 4:2:0 chroma planes have half the width and
    // height: 1366 / 4 gives 341, then 340.
    const int w = (width / divisor) & ~1, h = (height / divisor) & ~1;
    const Preset p = preset_for(h);
    // A smaller layer does not exceed the rate of the full one: with a 15 fps top, the three
    // layers run at 15 although the presets say 20.
    return LayerSpec{rid, w, h, p.bitrate, std::min(p.framerate, full.framerate)};
  };
  full.rid = "f";
  return {layer("q", 4), layer("h", 2), full};
}

// ---- common ----

PublishBranch::~PublishBranch() {
  // These references outlive remove(), which only takes the elements out of the pipeline. Member
  // pointers such as appsrc_ and valve_ therefore stay valid as long as the branch exists, even
  // for a deliver() that overlaps the removal.
  for (auto* e : held_) gst_object_unref(e);
}

// Takes a reference for the branch before the bin takes its own. Elements must come through here,
// since attach() starts and remove() stops just those in elements_.
void PublishBranch::add(GstElement* e) {
  held_.push_back(GST_ELEMENT(gst_object_ref_sink(e)));
  gst_bin_add(pipeline_, e);
  elements_.push_back(e);
}

// Last step of a build: the chain must be complete and linked up to `last`. Throws when webrtcbin
// gives no pad or the link fails.
void PublishBranch::attach(GstElement* last) {
  last_ = last;
  sink_pad_ = gst_element_request_pad_simple(webrtc_, "sink_%u");
  if (!sink_pad_) throw Error("webrtcbin refuse une nouvelle piste");
  GstPad* src = gst_element_get_static_pad(last, "src");
  const auto linked = gst_pad_link(src, sink_pad_);
  gst_object_unref(src);
  if (linked != GST_PAD_LINK_OK) throw Error("branche de publication impossible à relier");
  // Requesting the pad made webrtcbin create a transceiver. The getter returns a new reference,
  // released in remove(). The direction is narrowed to sending, because this branch receives
  // nothing.
  g_object_get(sink_pad_, "transceiver", &transceiver_, nullptr);
  if (transceiver_) g_object_set(transceiver_, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
  // Elements added to a running pipeline do not follow its state by themselves. They are started
  // after the linking, so that no data meets an unlinked pad.
  for (auto* e : elements_) gst_element_sync_state_with_parent(e);
}

// Simulcast has one extension object per layer, and they share the same mid because the layers
// belong to one media section. After remove() the list is empty and the call does nothing.
void PublishBranch::set_mid(const std::string& mid) {
  for (auto* ext : mid_extensions_) g_object_set(ext, "mid", mid.c_str(), nullptr);
}

void PublishBranch::set_open(bool open) {
  if (removed_ || !valve_) return;
  const bool was = open_;
  open_ = open;
  g_object_set(valve_, "drop", open ? FALSE : TRUE, nullptr);
  // Runs on the change from closed to open only, so opening an open branch again does not cost
  // another key frame.
  if (open && !was) on_open();
}

// May be called more than once; later calls return at the flag. The order matters: the flow is cut
// at the valve, the branch leaves webrtcbin, its elements stop, and only then do they leave the
// bin.
void PublishBranch::remove() {
  if (removed_) return;
  removed_ = true;
  if (valve_) g_object_set(valve_, "drop", TRUE, nullptr);
  if (last_ && sink_pad_) {
    GstPad* src = gst_element_get_static_pad(last_, "src");
    gst_pad_unlink(src, sink_pad_);
    gst_object_unref(src);
    gst_element_release_request_pad(webrtc_, sink_pad_);
  }
  // A negotiated media section cannot be taken out of a WebRTC session, so the transceiver stays
  // behind and is marked inactive for the next negotiation.
  if (transceiver_) g_object_set(transceiver_, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE, nullptr);
  for (auto* e : elements_) {
    // With its state locked, an element ignores state changes of the pipeline and cannot be
    // started again between this stop and its removal from the bin.
    gst_element_set_locked_state(e, TRUE);
    gst_element_set_state(e, GST_STATE_NULL);
  }
  for (auto* e : elements_) gst_bin_remove(pipeline_, e);
  elements_.clear();
  for (auto* ext : mid_extensions_) gst_object_unref(ext);
  mid_extensions_.clear();
  if (sink_pad_) gst_object_unref(sink_pad_);
  sink_pad_ = nullptr;
  if (transceiver_) gst_object_unref(transceiver_);
  transceiver_ = nullptr;
}

// ---- video ----

// Our frames are BT.601 (as libyuv converts) and VP8 carries no colorimetry: one stated value on
// both sides of the scalers, so that GStreamer's size-based defaults (BT.709 from 720 rows up)
// never convert a picture's colours when its size is not the layer's.
constexpr const char* COLORIMETRIE = "bt601";

// The source is attached after build(), so its first frame finds a complete chain. The source's
// declared size serves as the initial input size; deliver() adapts when frames differ.
std::shared_ptr<VideoBranch> VideoBranch::create(GstBin* pipeline, GstElement* webrtc,
                                                 std::shared_ptr<VideoSource> source,
                                                 const std::vector<LayerSpec>& layers, const std::string& msid) {
  std::shared_ptr<VideoBranch> branch(new VideoBranch(pipeline, webrtc));
  branch->source_ = std::move(source);
  branch->width_ = branch->source_->width();
  branch->height_ = branch->source_->height();
  branch->build(layers, msid);
  branch->source_->attach(branch);
  return branch;
}

// One input feeds a tee, and each layer has its own queue, scaler, rate limiter, encoder and
// payloader. With several layers a funnel joins the RTP streams, since they share one webrtcbin
// pad. The RTP caps are filled in along the way and become the description of the track, so they
// are applied once the loop is done.
void VideoBranch::build(const std::vector<LayerSpec>& layers, const std::string& msid) {
  int top_rate = 1;
  for (const auto& l : layers) top_rate = std::max(top_rate, l.framerate);
  appsrc_ = make_element("appsrc");
  // Pictures are stamped on arrival, which is why deliver() ignores its timestamp argument. At
  // most two wait here: when the encoders fall behind, old pictures are dropped rather than
  // delaying the new ones.
  g_object_set(appsrc_, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "max-buffers",
               G_GUINT64_CONSTANT(2), "leaky-type", 2 /* downstream: drop the oldest */, nullptr);
  // Must be set before set_input_size(), which writes it into the caps.
  rate_ = top_rate;
  set_input_size(width_, height_);
  valve_ = make_element("valve");
  g_object_set(valve_, "drop", TRUE, nullptr);
  tee_ = make_element("tee");
  // Otherwise a buffer that finds no linked output would return "not linked", which the appsrc
  // reports as an error of the pipeline.
  g_object_set(tee_, "allow-not-linked", TRUE, nullptr);
  add(appsrc_);
  add(valve_);
  add(tee_);
  gst_element_link_many(appsrc_, valve_, tee_, nullptr);

  const bool simulcast = layers.size() > 1;
  GstElement* join = nullptr;
  if (simulcast) {
    join = make_element("rtpfunnel");
    add(join);
  }
  // The rtcp-fb fields offer retransmission (NACK) and key frame requests (PLI, FIR) to the
  // receiver. Fields starting with "a-" become attributes of the media section in the SDP.
  GstStructure* rtp = gst_structure_new("application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name",
                                        G_TYPE_STRING, "VP8", "payload", G_TYPE_INT, PT_VP8, "clock-rate", G_TYPE_INT,
                                        90000, "rtcp-fb-nack", G_TYPE_BOOLEAN, TRUE, "rtcp-fb-nack-pli", G_TYPE_BOOLEAN,
                                        TRUE, "rtcp-fb-ccm-fir", G_TYPE_BOOLEAN, TRUE, nullptr);
  gst_structure_set(rtp, ("extmap-" + std::to_string(EXT_MID)).c_str(), G_TYPE_STRING, URI_MID, nullptr);
  if (simulcast) gst_structure_set(rtp, ("extmap-" + std::to_string(EXT_RID)).c_str(), G_TYPE_STRING, URI_RID, nullptr);
  gst_structure_set(rtp, "a-msid", G_TYPE_STRING, msid.c_str(), nullptr);
  std::string simulcast_attr = "send ";
  GstElement* last_pay = nullptr;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const auto& l = layers[i];
    auto* queue = make_element("queue");
    // The queue gives the layer a thread of its own, so a slow encoder loses its own old pictures
    // instead of holding up the other layers. The zeros switch off the time and byte limits,
    // leaving the count of two.
    g_object_set(queue, "max-size-buffers", 2u, "max-size-time", G_GUINT64_CONSTANT(0), "max-size-bytes", 0u, "leaky",
                 2 /* downstream */, nullptr);
    auto* scale = make_element("videoscale");
    auto* rate = make_element("videorate");
    // Lowers the rate by dropping pictures; a slower source is passed on as it is, without
    // duplicates.
    g_object_set(rate, "drop-only", TRUE, "max-rate", l.framerate, nullptr);
    auto* caps = make_element("capsfilter");
    // Square pixels: the scaler then keeps a picture's shape with borders, never with a pixel
    // aspect ratio that receivers ignore.
    set_caps(caps, gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, l.width, "height", G_TYPE_INT, l.height,
                                       "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, "colorimetry", G_TYPE_STRING,
                                       COLORIMETRIE, nullptr));
    auto* enc = make_element("vp8enc");
    // Tuned for live sending: no look-ahead, the shortest deadline and a constant bitrate. The key
    // frame distance is counted in pictures: at 20 fps it is 60, thus three seconds, and longer
    // when the source delivers fewer.
    g_object_set(enc, "deadline", G_GINT64_CONSTANT(1), "cpu-used", 8, "end-usage", 1 /* cbr */, "target-bitrate",
                 static_cast<gint>(l.bitrate), "keyframe-max-dist", 3 * l.framerate, "lag-in-frames", 0,
                 "error-resilient", 1, "threads", l.height >= 540 ? 2 : 1, "buffer-size", 1000, "buffer-initial-size",
                 500, "buffer-optimal-size", 600, nullptr);
    auto* pay = make_element("rtpvp8pay");
    const std::uint32_t ssrc = random_ssrc();
    g_object_set(pay, "pt", PT_VP8, "ssrc", ssrc, "picture-id-mode", 2 /* 15 bits */, "mtu", 1200u,
                 "auto-header-extension", FALSE, nullptr);
    // One layer is announced by its SSRC; simulcast layers by their RIDs.
    if (!simulcast) gst_structure_set(rtp, "ssrc", G_TYPE_UINT, ssrc, nullptr);
    else layer_payloaders_.emplace_back(ssrc, pay);
    auto* mid = make_extension("rtphdrextmid", EXT_MID);
    g_signal_emit_by_name(pay, "add-extension", mid);
    // The reference is kept so that set_mid() can fill in the value later. The RID below is known
    // at once, so its reference is released right after the payloader has it.
    mid_extensions_.push_back(mid);
    if (simulcast) {
      auto* rid = make_extension("rtphdrextstreamid", EXT_RID);
      g_object_set(rid, "rid", l.rid.c_str(), nullptr);
      g_signal_emit_by_name(pay, "add-extension", rid);
      gst_object_unref(rid);
      gst_structure_set(rtp, ("rid-" + l.rid).c_str(), G_TYPE_STRING, "send", nullptr);
      // Lists the RIDs in layer order, for example "send q;h;f".
      simulcast_attr += (i ? ";" : "") + l.rid;
    }
    for (auto* e : {queue, scale, rate, caps, enc, pay}) add(e);
    gst_element_link_many(tee_, queue, scale, rate, caps, enc, pay, nullptr);
    if (simulcast) gst_element_link(pay, join);
    last_pay = pay;
  }
  if (simulcast) gst_structure_set(rtp, "a-simulcast", G_TYPE_STRING, simulcast_attr.c_str(), nullptr);
  auto* rtpcaps = make_element("capsfilter");
  // The new caps take ownership of the structure, so `rtp` must not be changed or freed from here
  // on.
  set_caps(rtpcaps, gst_caps_new_full(rtp, nullptr));
  add(rtpcaps);
  gst_element_link(simulcast ? join : last_pay, rtpcaps);
  attach(rtpcaps);
}

// Keeps the appsrc's caps and input_ in step: deliver() compares frames with input_ and lays out
// its buffers by it, so changing one without the other would garble the picture.
void VideoBranch::set_input_size(int width, int height) {
  set_caps(appsrc_, gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, width,
                                        "height", G_TYPE_INT, height, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1,
                                        "colorimetry", G_TYPE_STRING, COLORIMETRIE, "framerate", GST_TYPE_FRACTION,
                                        rate_, 1, nullptr));
  gst_video_info_set_format(&input_, GST_VIDEO_FORMAT_I420, static_cast<guint>(width), static_cast<guint>(height));
}

void VideoBranch::deliver(const VideoFrame& frame, std::int64_t) {
  if (removed_ || !open_) return;
  // Held through the push, so that a size change and the picture that caused it stay together when
  // two threads deliver.
  std::lock_guard lock(input_mutex_);
  // A picture of another size than the declared one (a window, a 4:3 camera) goes in at its own
  // size; each layer's scaler fits it to the layer with borders, so it keeps its shape.
  if (frame.width() != GST_VIDEO_INFO_WIDTH(&input_) || frame.height() != GST_VIDEO_INFO_HEIGHT(&input_))
    set_input_size(frame.width(), frame.height());
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&input_), nullptr);
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    gst_buffer_unref(buffer);
    return;
  }
  // The planes where GStreamer expects them (rows padded to 4 bytes).
  auto plan = [&](int k) { return map.data + GST_VIDEO_INFO_PLANE_OFFSET(&input_, k); };
  // Strides come from GStreamer and can exceed the plane's width: a picture 322 wide has rows of
  // 324 bytes for Y and, with 161 chroma samples, 164 for U and V.
  auto pas = [&](int k) { return GST_VIDEO_INFO_PLANE_STRIDE(&input_, k); };
  libyuv::I420Copy(frame.data_y(), frame.stride_y(), frame.data_u(), frame.stride_u(), frame.data_v(), frame.stride_v(),
                   plan(0), pas(0), plan(1), pas(1), plan(2), pas(2), frame.width(), frame.height());
  gst_buffer_unmap(buffer, &map);
  // The push takes over the buffer, so it is released by hand only on the failed mapping above.
  gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
}

// webrtcbin's bundle funnel sends a key frame request (a server's PLI or FIR) up to the sink pad
// whose caps named that SSRC, and drops it otherwise; simulcast caps name none (one pad carries
// every layer), so without this a layer would make key frames only at its fixed interval, and a
// receiver waiting for one, on a slow machine, would see its picture frozen for many seconds.
void VideoBranch::route_key_unit_requests() {
  // Nothing to do for a single layer, whose SSRC is in the caps, or once the probe is in place. If
  // the funnel is not found, the next opening tries again.
  if (layer_payloaders_.empty() || bundle_src_) return;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtc_));
  GValue item = G_VALUE_INIT;
  // Searches webrtcbin's nested bins and stops at the first rtpfunnel. The pad reference obtained
  // here is kept until remove().
  while (!bundle_src_ && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* e = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* f = gst_element_get_factory(e);
    if (f && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)), "rtpfunnel") == 0)
      bundle_src_ = gst_element_get_static_pad(e, "src");
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  if (!bundle_src_) return;
  key_unit_probe_ = gst_pad_add_probe(
      bundle_src_, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
      +[](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        guint ssrc = 0;
        const GstStructure* s = gst_event_get_structure(event);
        if (!gst_video_event_is_force_key_unit(event) || !s || !gst_structure_get_uint(s, "ssrc", &ssrc))
          return GST_PAD_PROBE_OK;
        // The probe holds a weak reference, so it neither keeps the branch alive nor uses it after
        // its end. Requests for an SSRC that is not one of this branch's layers go on their usual
        // way, as the bundle carries other tracks too.
        const auto b = static_cast<std::weak_ptr<VideoBranch>*>(data)->lock();
        if (!b || b->removed_) return GST_PAD_PROBE_OK;
        const auto layer = std::find_if(b->layer_payloaders_.begin(), b->layer_payloaders_.end(),
                                        [ssrc](const auto& l) { return l.first == ssrc; });
        if (layer == b->layer_payloaders_.end()) return GST_PAD_PROBE_OK;
        // The layer's payloader passes it up to its encoder.
        GstPad* out = gst_element_get_static_pad(layer->second, "src");
        // Sending consumes a reference while the probe still owns its own, hence the extra one.
        // Dropping the original then keeps the funnel from handling the request as well.
        gst_pad_send_event(out, gst_event_ref(event));
        gst_object_unref(out);
        return GST_PAD_PROBE_DROP;
      },
      new std::weak_ptr<VideoBranch>(weak_from_this()),
      +[](gpointer data) { delete static_cast<std::weak_ptr<VideoBranch>*>(data); });
}

void VideoBranch::on_open() {
  route_key_unit_requests();
  // Receivers need a key frame to start (after a mute too).
  if (tee_) {
    GstPad* sink = gst_element_get_static_pad(tee_, "sink");
    // Sent behind the valve, at the tee, which forwards it to the encoder of each layer: one event
    // makes them all start with a key frame.
    gst_pad_send_event(sink, gst_video_event_new_downstream_force_key_unit(GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE,
                                                                           GST_CLOCK_TIME_NONE, TRUE, 0));
    gst_object_unref(sink);
  }
}

// The source is detached first so that it stops feeding the branch, and the probe goes before the
// base class dismantles the chain.
void VideoBranch::remove() {
  if (source_) source_->detach(this);
  if (bundle_src_) {
    gst_pad_remove_probe(bundle_src_, key_unit_probe_);
    gst_object_unref(bundle_src_);
    bundle_src_ = nullptr;
  }
  PublishBranch::remove();
}

// ---- audio ----

std::shared_ptr<AudioBranch> AudioBranch::create(GstBin* pipeline, GstElement* webrtc,
                                                 std::shared_ptr<AudioSource> source, bool dtx,
                                                 const std::string& msid) {
  std::shared_ptr<AudioBranch> branch(new AudioBranch(pipeline, webrtc));
  branch->source_ = std::move(source);
  branch->build(dtx, msid);
  branch->source_->attach(branch);
  return branch;
}

// Samples are converted to 48 kHz mono, pass the valve, are encoded to Opus and packed. Two probes
// around the encoder carry the loudness of the raw audio over to the encoded packets.
void AudioBranch::build(bool dtx, const std::string& msid) {
  appsrc_ = make_element("appsrc");
  // The hard limit is four times the source's queue length: 400 ms for a queue of 100 ms, after
  // which the oldest audio is dropped. has_room() reports a full queue at one length already, so a
  // producer that heeds it does not reach the limit.
  g_object_set(appsrc_, "is-live", TRUE, "format", GST_FORMAT_TIME, "max-time",
               static_cast<guint64>(source_->queue_ms()) * GST_MSECOND * 4, "leaky-type", 2, nullptr);
  set_caps(appsrc_, gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING,
                                        "interleaved", "rate", G_TYPE_INT, source_->sample_rate(), "channels",
                                        G_TYPE_INT, source_->channels(), nullptr));
  auto* convert = make_element("audioconvert");
  auto* resample = make_element("audioresample");
  auto* caps = make_element("capsfilter");
  set_caps(caps, gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, 48000, "channels", G_TYPE_INT, 1, nullptr));
  valve_ = make_element("valve");
  g_object_set(valve_, "drop", TRUE, nullptr);
  auto* enc = make_element("opusenc");
  // A 20 ms frame is 960 samples at 48 kHz. In-band FEC lets a receiver rebuild a lost packet
  // roughly from the next one.
  g_object_set(enc, "bitrate", 32000, "frame-size", 20, "dtx", dtx ? TRUE : FALSE, "inband-fec", TRUE, nullptr);
  gst_util_set_object_arg(G_OBJECT(enc), "audio-type", "voice");
  auto* pay = make_element("rtpopuspay");
  const std::uint32_t ssrc = random_ssrc();
  g_object_set(pay, "pt", PT_OPUS, "ssrc", ssrc, "auto-header-extension", FALSE, nullptr);
  auto* mid = make_extension("rtphdrextmid", EXT_MID);
  g_signal_emit_by_name(pay, "add-extension", mid);
  mid_extensions_.push_back(mid);
  auto* level = make_extension("rtphdrextclientaudiolevel", EXT_AUDIO_LEVEL);
  g_signal_emit_by_name(pay, "add-extension", level);
  gst_object_unref(level);
  auto* rtpcaps = make_element("capsfilter");
  // "encoding-params" is 2 although the encoder gets mono: the RTP format of Opus declares two
  // channels whatever the stream contains.
  GstCaps* rtp = gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio", "encoding-name",
                                     G_TYPE_STRING, "OPUS", "payload", G_TYPE_INT, PT_OPUS, "clock-rate", G_TYPE_INT,
                                     48000, "encoding-params", G_TYPE_STRING, "2", "minptime", G_TYPE_STRING, "10",
                                     "useinbandfec", G_TYPE_STRING, "1", nullptr);
  GstStructure* s = gst_caps_get_structure(rtp, 0);
  gst_structure_set(s, ("extmap-" + std::to_string(EXT_MID)).c_str(), G_TYPE_STRING, URI_MID, nullptr);
  {
    // As the level extension writes itself into the payloader's caps: with its "vad=on".
    GValue array = G_VALUE_INIT, item = G_VALUE_INIT;
    gst_value_array_init(&array, 3);
    g_value_init(&item, G_TYPE_STRING);
    for (const char* part : {"", URI_AUDIO_LEVEL, "vad=on"}) {
      g_value_set_string(&item, part);
      gst_value_array_append_value(&array, &item);
    }
    g_value_unset(&item);
    // The structure takes over the array's contents, which is why `array` is not unset here while
    // `item` is.
    gst_structure_take_value(s, ("extmap-" + std::to_string(EXT_AUDIO_LEVEL)).c_str(), &array);
  }
  // Declared in the description: some servers route a stream only by its announced SSRC.
  gst_structure_set(s, "a-msid", G_TYPE_STRING, msid.c_str(), "ssrc", G_TYPE_UINT, ssrc, nullptr);
  set_caps(rtpcaps, rtp);
  for (auto* e : {appsrc_, convert, resample, caps, valve_, enc, pay, rtpcaps}) add(e);
  gst_element_link_many(appsrc_, convert, resample, caps, valve_, enc, pay, rtpcaps, nullptr);

  // The level of the raw audio rides on the encoded buffers, for the audio level extension that
  // the server reads to rank speakers.
  GstPad* raw = gst_element_get_static_pad(enc, "sink");
  // Measures each buffer on its way into the encoder and leaves the result in level_ for the
  // second probe.
  gst_pad_add_probe(
      raw, GST_PAD_PROBE_TYPE_BUFFER,
      +[](GstPad*, GstPadProbeInfo* info, gpointer self) -> GstPadProbeReturn {
        GstMapInfo map;
        GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
        if (gst_buffer_map(b, &map, GST_MAP_READ)) {
          const auto* samples = reinterpret_cast<const std::int16_t*>(map.data);
          const std::size_t n = map.size / 2;
          double sum = 0;
          for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(samples[i]) * samples[i];
          gst_buffer_unmap(b, &map);
          const double rms = n ? std::sqrt(sum / n) / 32768.0 : 0.0;
          // The level is the distance below full scale in dB, so larger means quieter: an RMS of
          // 0.1 gives 20. Silence has no logarithm and gets 127, the largest value the extension
          // can carry.
          const int dbov = rms > 0 ? static_cast<int>(std::lround(-20.0 * std::log10(rms))) : 127;
          static_cast<AudioBranch*>(self)->level_ = std::clamp(dbov, 0, 127);
        }
        return GST_PAD_PROBE_OK;
      },
      this, nullptr);
  gst_object_unref(raw);
  GstPad* encoded = gst_element_get_static_pad(enc, "src");
  gst_pad_add_probe(
      encoded, GST_PAD_PROBE_TYPE_BUFFER,
      +[](GstPad*, GstPadProbeInfo* info, gpointer self) -> GstPadProbeReturn {
        const int level = static_cast<AudioBranch*>(self)->level_;
        // Metadata may be added only to a buffer nobody else shares. Making it writable can return
        // a copy, so the probe's data is replaced by the result.
        GstBuffer* b = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
        GST_PAD_PROBE_INFO_DATA(info) = b;
        // The last argument is the voice flag: a level of 59 counts as voice, 60 does not.
        gst_buffer_add_audio_level_meta(b, static_cast<guint8>(level), level < 60);
        return GST_PAD_PROBE_OK;
      },
      this, nullptr);
  gst_object_unref(encoded);
  attach(rtpcaps);
}

// Frames that arrive while the branch is closed are dropped before any copy. The sample count is
// then not advanced, so a long mute shows up as drift below and the timeline restarts at the
// clock.
void AudioBranch::deliver(const AudioFrame& frame) {
  if (removed_ || !open_ || frame.samples.empty()) return;
  const gsize bytes = frame.samples.size() * sizeof(std::int16_t);
  GstBuffer* buffer = gst_buffer_new_memdup(frame.samples.data(), bytes);
  const std::uint64_t count = frame.samples_per_channel();
  // For example, 480 samples per channel at 48 kHz last 10 ms.
  const GstClockTime duration = gst_util_uint64_scale(count, GST_SECOND, static_cast<guint64>(frame.sample_rate));
  {
    // Timestamps follow the sample count (steady RTP timestamps); they jump back to the clock only
    // when the producer drifted far from it.
    std::lock_guard lock(mutex_);
    GstClockTime now = GST_CLOCK_TIME_NONE;
    if (GstClock* clock = gst_element_get_clock(appsrc_)) {
      // Clock time minus base time is the pipeline's running time, the scale on which buffer
      // timestamps are read.
      now = gst_clock_get_time(clock) - gst_element_get_base_time(appsrc_);
      gst_object_unref(clock);
    }
    // Computed from the total count since base_ rather than by adding durations, so rounding
    // errors do not pile up. Until a base is set there is no timestamp.
    GstClockTime pts = base_ == GST_CLOCK_TIME_NONE
                           ? GST_CLOCK_TIME_NONE
                           : base_ + gst_util_uint64_scale(samples_, GST_SECOND, static_cast<guint64>(frame.sample_rate));
    // The tolerance is uneven: audio may lag the clock by 200 ms but lead it by 500 ms, which
    // leaves room for a producer that delivers in advance. After a gap of 3 s the next timestamp
    // lags by about that much, so base_ moves to the current time and counting starts from zero.
    if (now != GST_CLOCK_TIME_NONE &&
        (pts == GST_CLOCK_TIME_NONE || GST_CLOCK_DIFF(pts, now) > static_cast<GstClockTimeDiff>(200 * GST_MSECOND) ||
         GST_CLOCK_DIFF(now, pts) > static_cast<GstClockTimeDiff>(500 * GST_MSECOND))) {
      base_ = now;
      samples_ = 0;
      pts = now;
    }
    samples_ += count;
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = duration;
  }
  gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
}

// Answers true while closed or removed: deliver() then discards the frames, so nothing will queue
// up and a waiting producer would be held back for no reason.
bool AudioBranch::has_room() const {
  if (removed_ || !open_ || !appsrc_) return true;
  guint64 queued = 0;
  g_object_get(appsrc_, "current-level-time", &queued, nullptr);
  return queued < static_cast<guint64>(source_->queue_ms()) * GST_MSECOND;
}

// Detaches from the source before the chain is taken apart, as in the video branch.
void AudioBranch::remove() {
  if (source_) source_->detach(this);
  PublishBranch::remove();
}

}  // namespace plateforme::livekit
