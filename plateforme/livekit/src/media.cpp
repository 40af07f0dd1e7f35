/*
 * Carries frames between producers, sinks and readers. Sources hold strong references to their
 * sinks and call them on the producer's path, outside the lock; remote tracks hold weak references
 * to reader queues and push into them under the lock. A local track pairs a source with a mute
 * flag, and reports changes to its owner only while bound. Ending a remote track is final: its
 * queues are closed, and queues opened afterwards come back closed.
 */
#include "plateforme/livekit/media.hpp"

#include <libyuv/scale.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "plateforme/livekit/audio_module.hpp"

namespace plateforme::livekit {

// ---- frames ----

VideoFrame::VideoFrame(int width, int height) {
  if (width <= 0 || height <= 0) throw Error("taille d'image invalide");
  width_ = width;
  height_ = height;
  stride_y_ = width;
  // chroma_width() and chroma_height() take no arguments, so width_ and height_ must be set before
  // this point.
  stride_u_ = stride_v_ = chroma_width();
  const std::size_t plane_y = static_cast<std::size_t>(width) * height;
  const std::size_t plane_uv = static_cast<std::size_t>(chroma_width()) * chroma_height();
  // One zero-filled buffer holds the three planes back to back: at 640x480, Y takes 307200 bytes
  // and u_ starts at that offset. Moving the pointer into owner_ leaves the bytes in place, so the
  // plane pointers stay valid.
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(plane_y + 2 * plane_uv, 0);
  y_ = pixels->data();
  u_ = y_ + plane_y;
  v_ = u_ + plane_uv;
  owner_ = std::move(pixels);
}

// Copies no pixels: `owner` must keep the three planes alive for as long as it is held. Sizes and
// strides are taken as given, unlike in the allocating constructor.
VideoFrame VideoFrame::wrap(int width, int height, const std::uint8_t* y, int stride_y, const std::uint8_t* u,
                            int stride_u, const std::uint8_t* v, int stride_v, std::shared_ptr<const void> owner) {
  VideoFrame f;
  f.width_ = width;
  f.height_ = height;
  f.stride_y_ = stride_y;
  f.stride_u_ = stride_u;
  f.stride_v_ = stride_v;
  // The frame is read-only once wrapped; the non-const accessors exist for frames we allocate.
  f.y_ = const_cast<std::uint8_t*>(y);
  f.u_ = const_cast<std::uint8_t*>(u);
  f.v_ = const_cast<std::uint8_t*>(v);
  f.owner_ = std::move(owner);
  return f;
}

VideoFrame VideoFrame::scale(int width, int height) const {
  // The constructor throws on a zero or negative target size, before libyuv sees it.
  VideoFrame out(width, height);
  libyuv::I420Scale(y_, stride_y_, u_, stride_u_, v_, stride_v_, width_, height_, out.y_, out.stride_y_, out.u_,
                    out.stride_u_, out.v_, out.stride_v_, width, height, libyuv::kFilterBilinear);
  out.timestamp_us = timestamp_us;
  return out;
}

// ---- sources ----

VideoSource::VideoSource(int width, int height, bool screencast)
    : width_(width), height_(height), screencast_(screencast) {
  if (width <= 0 || height <= 0) throw Error("taille de source vidéo invalide");
}

void VideoSource::capture_frame(const VideoFrame& frame, std::int64_t timestamp_us) {
  if (frame.empty()) return;
  std::vector<std::shared_ptr<detail::VideoSink>> sinks;
  {
    std::lock_guard lock(mutex_);
    // Copying the list lets sinks run without the lock, so one may attach or detach from within
    // deliver(). The copies also keep each sink alive, and one detached meanwhile can still
    // receive this frame.
    sinks = sinks_;
  }
  for (auto& sink : sinks) sink->deliver(frame, timestamp_us);
}

void VideoSource::attach(std::shared_ptr<detail::VideoSink> sink) {
  std::lock_guard lock(mutex_);
  sinks_.push_back(std::move(sink));
}

void VideoSource::detach(const detail::VideoSink* sink) {
  std::lock_guard lock(mutex_);
  // Matches by address and removes every entry for that sink; an unknown sink is ignored.
  std::erase_if(sinks_, [sink](const auto& s) { return s.get() == sink; });
}

AudioSource::AudioSource(int sample_rate, int channels, int queue_ms)
    : sample_rate_(sample_rate), channels_(channels), queue_ms_(queue_ms) {
  if (sample_rate <= 0 || channels <= 0 || channels > 2) throw Error("format de source audio invalide");
}

// The frame is taken by value because the coroutine can suspend, and a reference might not outlive
// the caller's argument.
Tache<void> AudioSource::capture_frame(AudioFrame frame) {
  using namespace std::chrono_literals;
  if (closed_) throw Error("source audio fermée");
  std::vector<std::shared_ptr<detail::AudioSink>> sinks;
  {
    std::lock_guard lock(mutex_);
    sinks = sinks_;
  }
  for (auto& sink : sinks) sink->deliver(frame);
  // A full queue means the producer runs ahead of the encoder: hold it back, within a bound.
  auto full = [&] { return std::any_of(sinks.begin(), sinks.end(), [](const auto& s) { return !s->has_room(); }); };
  // At most 100 waits of 2 ms, so roughly 200 ms; after that the call returns even if a sink is
  // still full. The frame has already been delivered, so the wait only delays the producer's next
  // one. Closing the source ends it early.
  for (int attempt = 0; attempt < 100 && full() && !closed_; ++attempt) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 2ms);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

// The variant without back-pressure: it never waits for room, and a closed source drops the frame
// silently where capture_frame throws.
void AudioSource::push_frame(const AudioFrame& frame) {
  if (closed_) return;
  std::vector<std::shared_ptr<detail::AudioSink>> sinks;
  {
    std::lock_guard lock(mutex_);
    sinks = sinks_;
  }
  for (auto& sink : sinks) sink->deliver(frame);
}

void AudioSource::close() { closed_ = true; }

void AudioSource::attach(std::shared_ptr<detail::AudioSink> sink) {
  std::lock_guard lock(mutex_);
  sinks_.push_back(std::move(sink));
}

void AudioSource::detach(const detail::AudioSink* sink) {
  std::lock_guard lock(mutex_);
  std::erase_if(sinks_, [sink](const auto& s) { return s.get() == sink; });
}

// ---- local tracks ----

std::shared_ptr<LocalTrack> LocalTrack::video(std::string name, std::shared_ptr<VideoSource> source) {
  if (!source) throw Error("piste vidéo sans source");
  std::shared_ptr<LocalTrack> t(new LocalTrack(TrackKind::video, std::move(name)));
  t->video_source_ = std::move(source);
  return t;
}

std::shared_ptr<LocalTrack> LocalTrack::audio(std::string name, std::shared_ptr<AudioSource> source) {
  if (!source) throw Error("piste audio sans source");
  std::shared_ptr<LocalTrack> t(new LocalTrack(TrackKind::audio, std::move(name)));
  t->audio_source_ = std::move(source);
  return t;
}

std::shared_ptr<LocalTrack> LocalTrack::audio(std::string name, std::shared_ptr<AudioModule> module) {
  if (!module) throw Error("piste audio sans module audio");
  std::shared_ptr<LocalTrack> t(new LocalTrack(TrackKind::audio, std::move(name)));
  // Must come before the move on the next line, which empties `module`.
  t->audio_source_ = module->recording_source();
  t->audio_module_ = std::move(module);
  return t;
}

std::string LocalTrack::sid() const {
  std::lock_guard lock(mutex_);
  return sid_;
}

// The owner is held weakly, so a track the application keeps does not prolong its owner's life.
void LocalTrack::bind(std::weak_ptr<detail::TrackOwner> owner, std::string sid) {
  std::lock_guard lock(mutex_);
  owner_ = std::move(owner);
  sid_ = std::move(sid);
}

void LocalTrack::unbind() {
  std::lock_guard lock(mutex_);
  owner_.reset();
  sid_.clear();
}

void LocalTrack::set_muted(bool muted) {
  // The exchange makes repeated calls with the same value return here, so only a real change
  // reaches the owner.
  if (muted_.exchange(muted) == muted) return;
  std::shared_ptr<detail::TrackOwner> owner;
  std::string sid;
  {
    std::lock_guard lock(mutex_);
    owner = owner_.lock();
    sid = sid_;
  }
  // Called without the lock, so the owner may call sid() or unbind() on this track. An unbound
  // track just keeps the new flag.
  if (owner && !sid.empty()) owner->local_track_muted(sid, muted);
}

// Sets the flag without telling the owner, so a mute that came from the remote side is not echoed
// back.
void LocalTrack::apply_remote_mute(bool muted) { muted_ = muted; }

// ---- remote tracks ----

bool RemoteTrack::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

void RemoteTrack::deliver(const VideoFrame& frame) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  // The predicate does the delivery: each live queue gets the frame, and those whose reader is
  // gone or whose push is refused are dropped in the same pass.
  std::erase_if(video_, [&](const auto& weak) {
    auto q = weak.lock();
    return !q || !q->push(frame);
  });
}

void RemoteTrack::deliver(const AudioFrame& frame) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  std::erase_if(audio_, [&](const auto& weak) {
    auto q = weak.lock();
    return !q || !q->push(frame);
  });
}

void RemoteTrack::end() {
  std::vector<std::weak_ptr<AsyncQueue<VideoFrame>>> video;
  std::vector<std::weak_ptr<AsyncQueue<AudioFrame>>> audio;
  {
    std::lock_guard lock(mutex_);
    // A second call finds ended_ set and does nothing. The lists are swapped out so that the
    // queues are closed after the lock is released.
    if (ended_) return;
    ended_ = true;
    video.swap(video_);
    audio.swap(audio_);
    stats_ = nullptr;
  }
  for (auto& w : video)
    if (auto q = w.lock()) q->close();
  for (auto& w : audio)
    if (auto q = w.lock()) q->close();
}

void RemoteTrack::set_stats_provider(StatsProvider provider) {
  std::lock_guard lock(mutex_);
  stats_ = std::move(provider);
}

Tache<std::vector<InboundRtpStats>> RemoteTrack::stats() {
  StatsProvider provider;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the mutex is not held across the co_await below. Once the track has ended the
    // provider is null and the result is an empty list.
    provider = stats_;
  }
  if (!provider) co_return std::vector<InboundRtpStats>{};
  co_return co_await provider();
}

std::shared_ptr<AsyncQueue<VideoFrame>> RemoteTrack::open_video(std::size_t capacity) {
  auto q = std::make_shared<AsyncQueue<VideoFrame>>(capacity);
  std::lock_guard lock(mutex_);
  // Tested under the same lock as end(): a queue is either closed here or listed in time for end()
  // to close it. The caller gets a closed queue, never null.
  if (ended_ || kind_ != TrackKind::video) {
    q->close();
  } else {
    video_.push_back(q);
  }
  return q;
}

std::shared_ptr<AsyncQueue<AudioFrame>> RemoteTrack::open_audio(std::size_t capacity) {
  auto q = std::make_shared<AsyncQueue<AudioFrame>>(capacity);
  std::lock_guard lock(mutex_);
  if (ended_ || kind_ != TrackKind::audio) {
    q->close();
  } else {
    // Stored as a weak reference: the caller must keep the returned pointer, or the next delivery
    // discards the entry.
    audio_.push_back(q);
  }
  return q;
}

}  // namespace plateforme::livekit
