#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plateforme/livekit/async_queue.hpp"
#include "plateforme/livekit/types.hpp"
#include "plateforme/runtime.hpp"

namespace plateforme::livekit {

class AudioModule;

// An I420 picture: a luma plane and two chroma planes of half size (rounded up), each with its own
// row stride. Copies are handles on the same pixels (a decoded frame stays in the decoder's buffer
// until the last handle goes); write only into a frame nobody else holds.
class VideoFrame {
 public:
  VideoFrame() = default;
  // Tight strides, pixels zeroed.
  VideoFrame(int width, int height);
  // Planes held elsewhere, kept alive by `owner`.
  static VideoFrame wrap(int width, int height, const std::uint8_t* y, int stride_y, const std::uint8_t* u,
                         int stride_u, const std::uint8_t* v, int stride_v, std::shared_ptr<const void> owner);

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return width_ == 0 || height_ == 0; }
  int chroma_width() const { return (width_ + 1) / 2; }
  int chroma_height() const { return (height_ + 1) / 2; }
  int stride_y() const { return stride_y_; }
  int stride_u() const { return stride_u_; }
  int stride_v() const { return stride_v_; }
  const std::uint8_t* data_y() const { return y_; }
  const std::uint8_t* data_u() const { return u_; }
  const std::uint8_t* data_v() const { return v_; }
  std::uint8_t* data_y() { return y_; }
  std::uint8_t* data_u() { return u_; }
  std::uint8_t* data_v() { return v_; }

  // A new frame of the given size (bilinear).
  VideoFrame scale(int width, int height) const;

  // Microseconds, as the producer stamped it.
  std::int64_t timestamp_us = 0;

 private:
  int width_ = 0;
  int height_ = 0;
  int stride_y_ = 0;
  int stride_u_ = 0;
  int stride_v_ = 0;
  std::uint8_t* y_ = nullptr;
  std::uint8_t* u_ = nullptr;
  std::uint8_t* v_ = nullptr;
  std::shared_ptr<const void> owner_;
};

// Interleaved signed 16-bit samples.
struct AudioFrame {
  std::vector<std::int16_t> samples;
  int sample_rate = 48000;
  int channels = 1;
  std::size_t samples_per_channel() const { return channels > 0 ? samples.size() / channels : 0; }
};

namespace detail {
// Where a source's frames go once a published track uses it (a branch of a room's pipeline).
struct VideoSink {
  virtual ~VideoSink() = default;
  virtual void deliver(const VideoFrame& frame, std::int64_t timestamp_us) = 0;
};
struct AudioSink {
  virtual ~AudioSink() = default;
  virtual void deliver(const AudioFrame& frame) = 0;
  // Whether more may come now (the source's queue is not full).
  virtual bool has_room() const = 0;
};
// The room side of a published local track.
struct TrackOwner {
  virtual ~TrackOwner() = default;
  virtual void local_track_muted(const std::string& sid, bool muted) = 0;
};
}  // namespace detail

// Frames pushed by a camera, a screen capture or a test pattern. Usable before and without a
// track (frames then go nowhere); thread-safe; pushing never blocks.
class VideoSource {
 public:
  VideoSource(int width, int height, bool screencast = false);
  int width() const { return width_; }
  int height() const { return height_; }
  bool is_screencast() const { return screencast_; }

  void capture_frame(const VideoFrame& frame, std::int64_t timestamp_us);

  void attach(std::shared_ptr<detail::VideoSink> sink);
  void detach(const detail::VideoSink* sink);

 private:
  int width_;
  int height_;
  bool screencast_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<detail::VideoSink>> sinks_;
};

// 10 ms frames pushed by a producer that keeps its own pace (the test tone). The queue bounds how
// far ahead of the encoder the producer may run; a full queue makes capture_frame wait.
class AudioSource {
 public:
  AudioSource(int sample_rate, int channels, int queue_ms);
  int sample_rate() const { return sample_rate_; }
  int channels() const { return channels_; }
  int queue_ms() const { return queue_ms_; }

  // Fails once the source is closed.
  Tache<void> capture_frame(AudioFrame frame);
  // For a producer that cannot wait (a sound card): the frame is queued or dropped, never held.
  void push_frame(const AudioFrame& frame);
  void close();

  void attach(std::shared_ptr<detail::AudioSink> sink);
  void detach(const detail::AudioSink* sink);

 private:
  int sample_rate_;
  int channels_;
  int queue_ms_;
  std::atomic<bool> closed_{false};
  std::mutex mutex_;
  std::vector<std::shared_ptr<detail::AudioSink>> sinks_;
};

// A track of this participant, made from a source (or from the platform audio module's recording
// device). Mute and unmute act at once: the media stops or resumes, and when the track is
// published the room is told without waiting for an answer.
class LocalTrack {
 public:
  static std::shared_ptr<LocalTrack> video(std::string name, std::shared_ptr<VideoSource> source);
  static std::shared_ptr<LocalTrack> audio(std::string name, std::shared_ptr<AudioSource> source);
  static std::shared_ptr<LocalTrack> audio(std::string name, std::shared_ptr<AudioModule> module);

  TrackKind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  std::string sid() const;
  bool muted() const { return muted_.load(); }
  void mute() { set_muted(true); }
  void unmute() { set_muted(false); }

  const std::shared_ptr<VideoSource>& video_source() const { return video_source_; }
  const std::shared_ptr<AudioSource>& audio_source() const { return audio_source_; }
  const std::shared_ptr<AudioModule>& audio_module() const { return audio_module_; }

  // Called by the room when the track is published or taken down.
  void bind(std::weak_ptr<detail::TrackOwner> owner, std::string sid);
  void unbind();
  // A mute asked by the server: the state changes; the room reports it back itself.
  void apply_remote_mute(bool muted);

 private:
  LocalTrack(TrackKind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
  void set_muted(bool muted);

  TrackKind kind_;
  std::string name_;
  std::atomic<bool> muted_{false};
  std::shared_ptr<VideoSource> video_source_;
  std::shared_ptr<AudioSource> audio_source_;
  std::shared_ptr<AudioModule> audio_module_;
  mutable std::mutex mutex_;
  std::weak_ptr<detail::TrackOwner> owner_;
  std::string sid_;
};

// A subscribed track of another participant. Its decoded media goes to every stream opened on it;
// the streams end when the track ends (unsubscribed, unpublished, room closed).
class RemoteTrack {
 public:
  using StatsProvider = std::function<Tache<std::vector<InboundRtpStats>>()>;

  RemoteTrack(TrackKind kind, std::string sid) : kind_(kind), sid_(std::move(sid)) {}
  TrackKind kind() const { return kind_; }
  const std::string& sid() const { return sid_; }
  bool ended() const;

  // Receiver statistics (empty for audio, or once the track has ended).
  Tache<std::vector<InboundRtpStats>> stats();

  // Producer side: the room, or a test double.
  void deliver(const VideoFrame& frame);
  void deliver(const AudioFrame& frame);
  void end();
  void set_stats_provider(StatsProvider provider);

  std::shared_ptr<AsyncQueue<VideoFrame>> open_video(std::size_t capacity);
  std::shared_ptr<AsyncQueue<AudioFrame>> open_audio(std::size_t capacity);

 private:
  TrackKind kind_;
  std::string sid_;
  mutable std::mutex mutex_;
  bool ended_ = false;
  std::vector<std::weak_ptr<AsyncQueue<VideoFrame>>> video_;
  std::vector<std::weak_ptr<AsyncQueue<AudioFrame>>> audio_;
  StatsProvider stats_;
};

// Decoded I420 frames of a remote video track, newest kept when the reader lags.
class VideoStream {
 public:
  explicit VideoStream(const std::shared_ptr<RemoteTrack>& track, std::size_t capacity = 1)
      : queue_(track->open_video(capacity)) {}
  // None once the track has ended.
  Tache<std::optional<VideoFrame>> next() { co_return co_await queue_->next(); }

 private:
  std::shared_ptr<AsyncQueue<VideoFrame>> queue_;
};

// Decoded audio of a remote track: 10 ms frames, 48 kHz, one channel, signed 16-bit.
class AudioStream {
 public:
  explicit AudioStream(const std::shared_ptr<RemoteTrack>& track, std::size_t capacity = 10)
      : queue_(track->open_audio(capacity)) {}
  Tache<std::optional<AudioFrame>> next() { co_return co_await queue_->next(); }

 private:
  std::shared_ptr<AsyncQueue<AudioFrame>> queue_;
};

}  // namespace plateforme::livekit
