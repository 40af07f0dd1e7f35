#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gst.hpp"
#include "plateforme/livekit/media.hpp"

namespace plateforme::livekit {

// The decoding branch behind one source pad of the subscriber's webrtcbin (one transceiver). The
// remote track it feeds may change when the server reuses the transceiver for another track.
class ReceiveBranch : public std::enable_shared_from_this<ReceiveBranch> {
 public:
  // Error when the codec cannot be decoded here. `open`: the connection is already checked (the
  // first packets, a key frame among them, must not be dropped while the room catches up).
  static std::shared_ptr<ReceiveBranch> create(GstBin* pipeline, GstPad* webrtc_pad, bool open);
  // For a stream that cannot be decoded: its packets are dropped, since a pad left unlinked would
  // fail the receiving path it shares with the other streams.
  static void discard(GstBin* pipeline, GstPad* webrtc_pad);
  ~ReceiveBranch();

  TrackKind kind() const { return kind_; }
  const std::string& mid() const { return mid_; }
  std::uint32_t ssrc() const { return ssrc_; }
  GstPad* webrtc_pad() const { return webrtc_pad_; }

  void set_track(std::shared_ptr<RemoteTrack> track);
  std::shared_ptr<RemoteTrack> track() const;
  // Where decoded audio is also played (the platform audio module), or none.
  void set_playout(std::shared_ptr<detail::AudioSink> playout);
  // Nothing is decoded before the connection's certificate is checked.
  void set_open(bool open);

  // The decoder's side of the receiver statistics.
  void fill(InboundRtpStats& stats) const;

  void remove();

 private:
  ReceiveBranch() = default;
  void build(GstBin* pipeline, GstPad* webrtc_pad, const std::string& encoding, bool open);
  void on_video(GstSample* sample);
  void on_audio(GstSample* sample);
  // Upstream to the sender; none when one was asked for within `unless_asked_within`.
  void request_key_frame(std::chrono::steady_clock::duration unless_asked_within = {});

  GstBin* pipeline_ = nullptr;
  GstPad* webrtc_pad_ = nullptr;
  TrackKind kind_ = TrackKind::video;
  std::string mid_;
  std::uint32_t ssrc_ = 0;
  GstElement* valve_ = nullptr;
  std::vector<GstElement*> elements_;
  mutable std::mutex mutex_;
  std::shared_ptr<RemoteTrack> track_;
  std::shared_ptr<detail::AudioSink> playout_;
  std::vector<std::int16_t> pending_audio_;
  std::atomic<bool> removed_{false};
  std::atomic<std::uint64_t> frames_received_{0};
  std::atomic<std::uint64_t> key_frames_{0};
  std::atomic<std::uint64_t> frames_decoded_{0};
  std::atomic<std::chrono::steady_clock::rep> last_key_request_{0};  // steady clock, 0: never
  // When the oldest packet that passed since the last decoded picture came (steady clock), or 0.
  std::atomic<std::chrono::steady_clock::rep> undecoded_since_{0};
  std::atomic<std::uint32_t> width_{0};
  std::atomic<std::uint32_t> height_{0};
};

}  // namespace plateforme::livekit
