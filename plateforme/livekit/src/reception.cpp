/*
 * Receives one remote media track: it builds a chain of GStreamer elements behind a webrtcbin pad,
 * decodes what comes and hands frames to the track. Packets go through a valve, a depayloader, a
 * decoder and a converter to an appsink, whose callback passes each sample to on_audio or
 * on_video. Pad probes along the chain count frames, note the picture size and ask for key frames
 * when video stays undecoded. The mutex guards the track, the playout sink and the leftover audio,
 * which the streaming threads share with the setters. remove() takes the chain out of the
 * pipeline, after which opening the branch or asking for a key frame does nothing.
 */
#include "reception.hpp"

#include <gst/app/gstappsink.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>

#include <chrono>
#include <cstring>

#include "journal.hpp"
#include "plateforme/livekit/types.hpp"

namespace plateforme::livekit {

namespace {

// Pad probes hold their branch weakly: a buffer may still pass a pad after the branch's last owner
// let it go (the room replaced or dropped it while the streaming thread carried on).
void liberer_faible(gpointer data) { delete static_cast<std::weak_ptr<ReceiveBranch>*>(data); }


constexpr std::size_t SAMPLES_PER_FRAME = 480;  // 10 ms at 48 kHz

// Keeps a decoded buffer mapped for as long as a frame handle shows it.
struct MappedFrame {
  GstSample* sample = nullptr;
  GstVideoFrame frame{};
  ~MappedFrame() {
    gst_video_frame_unmap(&frame);
    gst_sample_unref(sample);
  }
};

// Prefers the libav decoder when its factory is registered, and otherwise falls back on OpenH264.
GstElement* decoder_for_h264() {
  if (GstElementFactory* f = gst_element_factory_find("avdec_h264")) {
    gst_object_unref(f);
    return make_element("avdec_h264");
  }
  return make_element("openh264dec");
}

}  // namespace

// Works out the kind and codec from the pad's caps, or from the caps it could produce when none
// are set yet. Media other than "audio" is treated as video, and build refuses a codec it does not
// know by throwing. An absent SSRC stays 0.
std::shared_ptr<ReceiveBranch> ReceiveBranch::create(GstBin* pipeline, GstPad* webrtc_pad, bool open) {
  // Owned by a shared_ptr before build runs, because build hands out weak_from_this, which would
  // be empty otherwise.
  std::shared_ptr<ReceiveBranch> branch(new ReceiveBranch());
  GstCaps* caps = gst_pad_get_current_caps(webrtc_pad);
  if (!caps) caps = gst_pad_query_caps(webrtc_pad, nullptr);
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  // Copied into strings because the structure's text belongs to the caps, released a few lines
  // below.
  const std::string media = gst_structure_get_string(s, "media") ? gst_structure_get_string(s, "media") : "";
  const std::string encoding =
      gst_structure_get_string(s, "encoding-name") ? gst_structure_get_string(s, "encoding-name") : "";
  guint ssrc = 0;
  gst_structure_get_uint(s, "ssrc", &ssrc);
  gst_caps_unref(caps);
  branch->kind_ = media == "audio" ? TrackKind::audio : TrackKind::video;
  branch->ssrc_ = ssrc;
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  // A plain pad (tests feed a branch from a pipeline of their own) has no transceiver.
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(webrtc_pad), "transceiver"))
    g_object_get(webrtc_pad, "transceiver", &transceiver, nullptr);
  if (transceiver) {
    gchar* mid = nullptr;
    g_object_get(transceiver, "mid", &mid, nullptr);
    if (mid) branch->mid_ = mid;
    g_free(mid);
    gst_object_unref(transceiver);
  }
  branch->build(pipeline, webrtc_pad, encoding, open);
  return branch;
}

// Ends an unwanted pad in a sink that throws the data away. Left unlinked, the pad would answer
// each push with a not-linked result, which can stop the elements upstream. A pad that is already
// linked is left as it is.
void ReceiveBranch::discard(GstBin* pipeline, GstPad* webrtc_pad) {
  if (gst_pad_is_linked(webrtc_pad)) return;
  GstElement* sink = make_element("fakesink");
  // Without async the pipeline does not wait for this sink to receive a first buffer before it
  // completes a state change.
  g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
  gst_bin_add(pipeline, sink);
  gst_element_sync_state_with_parent(sink);
  GstPad* in = gst_element_get_static_pad(sink, "sink");
  gst_pad_link(webrtc_pad, in);
  gst_object_unref(in);
}

// Never changes element states: the last handle may go in a streaming thread of this very branch.
// The room removes branches explicitly; one left over dies with its pipeline.
ReceiveBranch::~ReceiveBranch() {
  if (webrtc_pad_) gst_object_unref(webrtc_pad_);
}

// Builds the chain in order: create the elements, add them to the pipeline, link them, install
// callbacks and probes, start them, and only then link the incoming pad. Throws on an unsupported
// codec or a refused link.
void ReceiveBranch::build(GstBin* pipeline, GstPad* webrtc_pad, const std::string& encoding, bool open) {
  pipeline_ = pipeline;
  webrtc_pad_ = GST_PAD(gst_object_ref(webrtc_pad));
  valve_ = make_element("valve");
  // A closed valve drops packets before the depayloader, so a closed branch stays linked but
  // decodes nothing.
  g_object_set(valve_, "drop", open ? FALSE : TRUE, nullptr);
  std::vector<GstElement*> chain{valve_};
  GstElement* depay = nullptr;
  GstElement* decoder = nullptr;
  GstElement* sink = make_element("appsink");
  // Samples are handed over as soon as they are decoded, not at their presentation time. Nor does
  // the pipeline wait for a first sample, which a closed valve would never let through.
  g_object_set(sink, "sync", FALSE, "async", FALSE, "emit-signals", FALSE, nullptr);
  if (kind_ == TrackKind::audio) {
    if (g_ascii_strcasecmp(encoding.c_str(), "OPUS") != 0) throw Error("codec audio non pris en charge : " + encoding);
    depay = make_element("rtpopusdepay");
    decoder = make_element("opusdec");
    // Packet loss concealment: the decoder fills in for missing packets instead of leaving a gap.
    g_object_set(decoder, "plc", TRUE, nullptr);
    auto* caps = make_element("capsfilter");
    // on_audio depends on this format: it reads the bytes as 16-bit integers and takes 480 of them
    // as 10 ms, which holds only for one channel at 48 kHz.
    GstCaps* raw = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, 48000,
                                       "channels", G_TYPE_INT, 1, "layout", G_TYPE_STRING, "interleaved", nullptr);
    g_object_set(caps, "caps", raw, nullptr);
    gst_caps_unref(raw);
    chain.insert(chain.end(), {depay, decoder, make_element("audioconvert"), make_element("audioresample"), caps, sink});
  } else {
    if (g_ascii_strcasecmp(encoding.c_str(), "VP8") == 0) {
      depay = make_element("rtpvp8depay");
      decoder = make_element("vp8dec");
      chain.insert(chain.end(), {depay, decoder});
    } else if (g_ascii_strcasecmp(encoding.c_str(), "VP9") == 0) {
      depay = make_element("rtpvp9depay");
      decoder = make_element("vp9dec");
      chain.insert(chain.end(), {depay, decoder});
    } else if (g_ascii_strcasecmp(encoding.c_str(), "H264") == 0) {
      depay = make_element("rtph264depay");
      decoder = decoder_for_h264();
      chain.insert(chain.end(), {depay, make_element("h264parse"), decoder});
    } else {
      throw Error("codec vidéo non pris en charge : " + encoding);
    }
    auto* caps = make_element("capsfilter");
    // I420 has three separate planes, which on_video wraps one by one.
    GstCaps* raw = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", nullptr);
    g_object_set(caps, "caps", raw, nullptr);
    gst_caps_unref(raw);
    // With a slow receiver, at most two pictures wait and the oldest gives way, so delay does not
    // build up. Audio has no such limit set here, since a dropped buffer would be heard.
    g_object_set(sink, "max-buffers", 2u, "drop", TRUE, nullptr);
    chain.insert(chain.end(), {make_element("videoconvert"), caps, sink});
  }
  if (kind_ == TrackKind::video) {
    // After a loss, ask for a key frame rather than wait for the sender's next one.
    g_object_set(depay, "request-keyframe", TRUE, "wait-for-keyframe", TRUE, nullptr);
    // Until a first picture is decoded, and whenever packets have come for over a second without
    // one, packets that come through ask again for a key frame, at most once a second: the request
    // made when the branch opened or after a loss, or the key frame it brought, may itself have been
    // lost, and senders make none of their own accord.
    GstPad* out = gst_element_get_static_pad(valve_, "src");
    gst_pad_add_probe(
        out, GST_PAD_PROBE_TYPE_BUFFER,
        +[](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
          const auto b = static_cast<std::weak_ptr<ReceiveBranch>*>(data)->lock();
          if (!b) return GST_PAD_PROBE_OK;
          // Padding (a server probing the link, also on a video it does not forward) carries no
          // picture to wait for.
          GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
          if (gst_rtp_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ, &rtp)) {
            const bool padding = gst_rtp_buffer_get_payload_len(&rtp) == 0;
            gst_rtp_buffer_unmap(&rtp);
            if (padding) return GST_PAD_PROBE_OK;
          }
          constexpr auto patience = std::chrono::seconds(1);
          const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
          // Holds the time of the first packet since the last decoded picture, and 0 when none is
          // waiting; the decoder's probe resets it. If the exchange fails, the variable takes the
          // stamp another thread has just set.
          auto since = b->undecoded_since_.load();
          if (since == 0 && b->undecoded_since_.compare_exchange_strong(since, now)) since = now;
          // Say pictures have been decoded before and the stamp is 0.0 s: a packet at 0.5 s does
          // nothing and one at 1.2 s asks. At 2.0 s the request is held back, being 0.8 s after
          // the last, and at 2.2 s it goes out again.
          if (b->frames_decoded_ == 0 || now - since > std::chrono::steady_clock::duration(patience).count())
            b->request_key_frame(patience);
          return GST_PAD_PROBE_OK;
        },
        new std::weak_ptr<ReceiveBranch>(weak_from_this()), liberer_faible);
    gst_object_unref(out);
  }
  for (auto* e : chain) gst_bin_add(pipeline, e);
  // Bare pointers: the pipeline owns the elements from here on, so they hold only until remove()
  // takes them out.
  elements_ = chain;
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) gst_element_link(chain[i], chain[i + 1]);

  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = +[](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
    auto self = static_cast<std::weak_ptr<ReceiveBranch>*>(data)->lock();
    // Pulled even when the branch is gone, or samples would pile up in the appsink. The sample is
    // ours to release; on_video and on_audio take that over.
    GstSample* sample = gst_app_sink_pull_sample(appsink);
    if (!sample) return GST_FLOW_OK;
    if (!self || self->removed_) {
      gst_sample_unref(sample);
      // Success is reported although the sample was thrown away, since an error would travel
      // upstream as a flow failure.
      return GST_FLOW_OK;
    }
    if (self->kind_ == TrackKind::video) {
      self->on_video(sample);
    } else {
      self->on_audio(sample);
    }
    return GST_FLOW_OK;
  };
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::weak_ptr<ReceiveBranch>(weak_from_this()),
                             [](gpointer data) { delete static_cast<std::weak_ptr<ReceiveBranch>*>(data); });

  if (depay) {
    GstPad* out = gst_element_get_static_pad(depay, "src");
    gst_pad_add_probe(
        out, GST_PAD_PROBE_TYPE_BUFFER,
        +[](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
          const auto b = static_cast<std::weak_ptr<ReceiveBranch>*>(data)->lock();
          if (!b) return GST_PAD_PROBE_OK;
          // Counts at the depayloader's output, where packets have been put back together, so a
          // picture sent in ten packets counts once. A buffer without the delta flag can be
          // decoded on its own and counts as a key frame.
          ++b->frames_received_;
          if (!GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DELTA_UNIT)) ++b->key_frames_;
          return GST_PAD_PROBE_OK;
        },
        new std::weak_ptr<ReceiveBranch>(weak_from_this()), liberer_faible);
    gst_object_unref(out);
  }
  if (decoder && kind_ == TrackKind::video) {
    GstPad* out = gst_element_get_static_pad(decoder, "src");
    gst_pad_add_probe(
        out, GST_PAD_PROBE_TYPE_BUFFER,
        +[](GstPad* pad, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
          const auto b = static_cast<std::weak_ptr<ReceiveBranch>*>(data)->lock();
          if (!b) return GST_PAD_PROBE_OK;
          b->undecoded_since_ = 0;
          if (++b->frames_decoded_ == 1) log_media()->debug("première image décodée (mid {})", b->mid_);
          // Read again for each picture, so a sender that changes resolution during the call shows
          // in the statistics.
          if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
            gint w = 0, h = 0;
            const GstStructure* s = gst_caps_get_structure(caps, 0);
            gst_structure_get_int(s, "width", &w);
            gst_structure_get_int(s, "height", &h);
            b->width_ = static_cast<std::uint32_t>(w);
            b->height_ = static_cast<std::uint32_t>(h);
            gst_caps_unref(caps);
          }
          return GST_PAD_PROBE_OK;
        },
        new std::weak_ptr<ReceiveBranch>(weak_from_this()), liberer_faible);
    gst_object_unref(out);
  }

  // The elements are brought to the pipeline's state before the pad is linked: data pushed into an
  // element that has not started is refused, and webrtcbin may push as soon as the link exists.
  for (auto* e : chain) gst_element_sync_state_with_parent(e);
  GstPad* in = gst_element_get_static_pad(valve_, "sink");
  const auto linked = gst_pad_link(webrtc_pad, in);
  gst_object_unref(in);
  if (linked != GST_PAD_LINK_OK) throw Error("réception impossible à relier");
}

// Leftover samples are dropped with the old track, so that its last few milliseconds do not open
// the first frame of the new one.
void ReceiveBranch::set_track(std::shared_ptr<RemoteTrack> track) {
  std::lock_guard lock(mutex_);
  track_ = std::move(track);
  pending_audio_.clear();
}

std::shared_ptr<RemoteTrack> ReceiveBranch::track() const {
  std::lock_guard lock(mutex_);
  return track_;
}

// A null sink turns playout off; the track still gets its frames.
void ReceiveBranch::set_playout(std::shared_ptr<detail::AudioSink> playout) {
  std::lock_guard lock(mutex_);
  playout_ = std::move(playout);
}

// A decoder that missed pictures while the valve was shut cannot use the ones that follow until a
// key frame comes, so opening asks for one. Audio needs nothing of the kind.
void ReceiveBranch::set_open(bool open) {
  if (!valve_ || removed_) return;
  g_object_set(valve_, "drop", open ? FALSE : TRUE, nullptr);
  if (open && kind_ == TrackKind::video) request_key_frame();
}

// Upstream to webrtcbin, which turns it into a PLI to the sender (all headers would make it a FIR).
void ReceiveBranch::request_key_frame(std::chrono::steady_clock::duration unless_asked_within) {
  if (!valve_ || removed_) return;
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  auto last = last_key_request_.load();
  // The exchange lets one caller through when several threads ask at once: the loser reloads the
  // time just stored and meets the test again. With a window of 1 s and a last request at 5.0 s, a
  // call at 5.4 s returns and one at 6.0 s goes on. A stored 0 means none was made yet.
  do {
    if (last != 0 && now - last < unless_asked_within.count()) return;
  } while (!last_key_request_.compare_exchange_weak(last, now));
  // An event pushed on a sink pad goes to the pad linked to it, here webrtcbin's. This works with
  // a closed valve as well, as the event does not pass through it.
  GstPad* pad = gst_element_get_static_pad(valve_, "sink");
  gst_pad_push_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, FALSE, 0));
  gst_object_unref(pad);
}

// Takes over the sample. The pixels are not copied here: the frame is given the plane pointers
// along with the holder that keeps the buffer mapped.
void ReceiveBranch::on_video(GstSample* sample) {
  auto mapped = std::make_shared<MappedFrame>();
  mapped->sample = sample;
  GstVideoInfo info;
  GstCaps* caps = gst_sample_get_caps(sample);
  if (!caps || !gst_video_info_from_caps(&info, caps) ||
      !gst_video_frame_map(&mapped->frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
    mapped->sample = nullptr;
    gst_sample_unref(sample);
    return;
  }
  auto& f = mapped->frame;
  VideoFrame frame = VideoFrame::wrap(
      GST_VIDEO_FRAME_WIDTH(&f), GST_VIDEO_FRAME_HEIGHT(&f), static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&f, 0)),
      GST_VIDEO_FRAME_PLANE_STRIDE(&f, 0), static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&f, 1)),
      GST_VIDEO_FRAME_PLANE_STRIDE(&f, 1), static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&f, 2)),
      GST_VIDEO_FRAME_PLANE_STRIDE(&f, 2), mapped);
  const GstClockTime pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
  // Nanoseconds to microseconds: 40,000,000 becomes 40,000. A buffer without a timestamp gives 0.
  frame.timestamp_us = GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<std::int64_t>(pts / GST_USECOND) : 0;
  // Uses a copy of the pointer taken under the lock, so delivery runs without it; with no track
  // set, the picture is dropped.
  if (auto track = this->track()) track->deliver(frame);
}

// Cuts decoded audio into frames of exactly 480 samples and keeps the rest for the next call. With
// 100 samples left over, a 20 ms buffer of 1920 bytes adds 960: two frames go out, using 960, and
// 100 remain.
void ReceiveBranch::on_audio(GstSample* sample) {
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    gst_sample_unref(sample);
    return;
  }
  std::vector<AudioFrame> frames;
  std::shared_ptr<RemoteTrack> track;
  std::shared_ptr<detail::AudioSink> playout;
  {
    std::lock_guard lock(mutex_);
    const auto* samples = reinterpret_cast<const std::int16_t*>(map.data);
    pending_audio_.insert(pending_audio_.end(), samples, samples + map.size / sizeof(std::int16_t));
    std::size_t used = 0;
    while (pending_audio_.size() - used >= SAMPLES_PER_FRAME) {
      AudioFrame f;
      f.samples.assign(pending_audio_.begin() + static_cast<std::ptrdiff_t>(used),
                       pending_audio_.begin() + static_cast<std::ptrdiff_t>(used + SAMPLES_PER_FRAME));
      frames.push_back(std::move(f));
      used += SAMPLES_PER_FRAME;
    }
    pending_audio_.erase(pending_audio_.begin(), pending_audio_.begin() + static_cast<std::ptrdiff_t>(used));
    // Copied under the lock and used after it is released, so a receiver that calls track() or
    // set_track() while handling a frame does not deadlock.
    track = track_;
    playout = playout_;
  }
  gst_buffer_unmap(buffer, &map);
  gst_sample_unref(sample);
  for (const auto& f : frames) {
    if (track) track->deliver(f);
    if (playout) playout->deliver(f);
  }
}

// Sets only these fields and leaves the others of the structure as they were. The figures are read
// one by one while streaming goes on, so they may belong to slightly different moments.
void ReceiveBranch::fill(InboundRtpStats& stats) const {
  stats.frames_received = frames_received_;
  stats.frames_decoded = frames_decoded_;
  stats.key_frames_decoded = key_frames_;
  stats.frame_width = width_;
  stats.frame_height = height_;
}

// Only the first call does the work; later ones return at once. The incoming pad is unlinked
// first, so that nothing more is pushed into elements about to stop.
void ReceiveBranch::remove() {
  if (removed_.exchange(true)) return;
  if (!elements_.empty() && webrtc_pad_) {
    GstPad* in = gst_element_get_static_pad(valve_, "sink");
    gst_pad_unlink(webrtc_pad_, in);
    gst_object_unref(in);
  }
  for (auto* e : elements_) {
    // Locking the state keeps a state change of the pipeline from restarting an element between
    // here and its removal. Elements must reach the NULL state before they are released, hence a
    // full pass before the bin lets them go.
    gst_element_set_locked_state(e, TRUE);
    gst_element_set_state(e, GST_STATE_NULL);
  }
  for (auto* e : elements_) gst_bin_remove(pipeline_, e);
  // The bin's references are gone, so the pointers must not be used again; the valve's own pointer
  // is covered by the removed flag.
  elements_.clear();
  if (webrtc_pad_) gst_object_unref(webrtc_pad_);
  webrtc_pad_ = nullptr;
}

}  // namespace plateforme::livekit
