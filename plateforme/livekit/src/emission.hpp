#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gst/rtp/rtp.h>
#include <gst/video/video.h>

#include "gst.hpp"
#include "plateforme/livekit/media.hpp"

namespace plateforme::livekit {

// One encoding of a published video: a simulcast layer (rid "q", "h", "f") or the only one ("").
struct LayerSpec {
  std::string rid;
  int width = 0;
  int height = 0;
  std::uint32_t bitrate = 0;
  int framerate = 30;
};

// The RTP header extension ids we offer; the answer keeps them.
inline constexpr int EXT_MID = 1;
inline constexpr int EXT_RID = 2;
inline constexpr int EXT_AUDIO_LEVEL = 3;
inline constexpr int PT_VP8 = 96;
inline constexpr int PT_OPUS = 111;

// A local track's branch of the publisher pipeline, from its source to a sink pad of the
// publisher's webrtcbin. Nothing leaves it until it is opened (DTLS checked, track not muted).
class PublishBranch {
 public:
  virtual ~PublishBranch();
  GstWebRTCRTPTransceiver* transceiver() const { return transceiver_; }
  // The transceiver's mid, known once the answer is applied, written into every packet.
  void set_mid(const std::string& mid);
  void set_open(bool open);
  // Stops the media and takes the branch out of the pipeline; the transceiver stays (inactive).
  virtual void remove();

 protected:
  PublishBranch(GstBin* pipeline, GstElement* webrtc) : pipeline_(pipeline), webrtc_(webrtc) {}
  void add(GstElement* e);
  // Links `last` to a new sink pad of webrtcbin, sets the transceiver send-only, starts the branch.
  void attach(GstElement* last);
  virtual void on_open() {}

  GstBin* pipeline_;
  GstElement* webrtc_;
  GstElement* valve_ = nullptr;
  GstElement* last_ = nullptr;
  GstPad* sink_pad_ = nullptr;
  GstWebRTCRTPTransceiver* transceiver_ = nullptr;
  std::vector<GstElement*> elements_;
  // Our own references: a producer thread may push into the branch while it is being removed, so
  // its elements outlive their removal from the pipeline (a removed appsrc only refuses the buffer).
  std::vector<GstElement*> held_;
  std::vector<GstRTPHeaderExtension*> mid_extensions_;
  std::atomic<bool> removed_{false};
  std::atomic<bool> open_{false};
};

class VideoBranch : public PublishBranch, public detail::VideoSink, public std::enable_shared_from_this<VideoBranch> {
 public:
  // `msid` is "stream track": the track part is the cid the server matches with AddTrackRequest.
  static std::shared_ptr<VideoBranch> create(GstBin* pipeline, GstElement* webrtc, std::shared_ptr<VideoSource> source,
                                             const std::vector<LayerSpec>& layers, const std::string& msid);
  void deliver(const VideoFrame& frame, std::int64_t timestamp_us) override;
  void remove() override;

 private:
  VideoBranch(GstBin* pipeline, GstElement* webrtc) : PublishBranch(pipeline, webrtc) {}
  void build(const std::vector<LayerSpec>& layers, const std::string& msid);
  void on_open() override;
  void set_input_size(int width, int height);
  void route_key_unit_requests();

  std::shared_ptr<VideoSource> source_;
  GstElement* appsrc_ = nullptr;
  GstElement* tee_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  int rate_ = 30;
  std::mutex input_mutex_;
  GstVideoInfo input_;  // the size frames go in at (the last frame's)
  std::vector<std::pair<std::uint32_t, GstElement*>> layer_payloaders_;  // by SSRC, simulcast layers only
  GstPad* bundle_src_ = nullptr;
  gulong key_unit_probe_ = 0;
};

class AudioBranch : public PublishBranch, public detail::AudioSink, public std::enable_shared_from_this<AudioBranch> {
 public:
  static std::shared_ptr<AudioBranch> create(GstBin* pipeline, GstElement* webrtc, std::shared_ptr<AudioSource> source,
                                             bool dtx, const std::string& msid);
  void deliver(const AudioFrame& frame) override;
  bool has_room() const override;
  void remove() override;

 private:
  AudioBranch(GstBin* pipeline, GstElement* webrtc) : PublishBranch(pipeline, webrtc) {}
  void build(bool dtx, const std::string& msid);

  std::shared_ptr<AudioSource> source_;
  GstElement* appsrc_ = nullptr;
  std::mutex mutex_;
  GstClockTime base_ = GST_CLOCK_TIME_NONE;
  std::uint64_t samples_ = 0;
  std::atomic<int> level_{127};  // -dBov of the latest raw buffer, for the audio level extension
};

// Simulcast layers for a camera of this size: quarter, half and full size, or the full size alone
// when it is too small to split; `top` replaces the full layer's encoding when given.
std::vector<LayerSpec> camera_layers(int width, int height, bool simulcast, std::uint32_t top_bitrate,
                                     int top_framerate);

}  // namespace plateforme::livekit
