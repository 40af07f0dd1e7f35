/*
 * Simulates V4L2 capture devices inside the process, so a camera reader can run its usual open,
 * ioctl, mmap and poll sequence without hardware. An Open record per descriptor holds the mode,
 * the buffers and the time of the next frame, and a mutex guards these records. The calls build on
 * each other: the format sets the image size, REQBUFS allocates buffers of that size, QBUF queues
 * them, STREAMON starts the clock and DQBUF draws a frame into a queued buffer. No thread produces
 * frames: poll and DQBUF compare the clock with the due time when called.
 */
#include "plateforme/capture/fake_v4l2.hpp"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <libyuv.h>
#include <thread>

namespace plateforme::capture {

namespace {

// Bytes per pixel in the first plane, from which set_mode computes the stride. The default of 1
// serves Grey and the luma plane of Nv12; for Mjpeg the result is not used.
int bytes_per_pixel(PixelFormat f) {
  switch (f) {
    case PixelFormat::Yuyv: return 2;
    case PixelFormat::Rgb24:
    case PixelFormat::Bgr24: return 3;
    default: return 1;
  }
}

int fail_with(int e) {
  errno = e;
  return -1;
}

// Cuts the text to size - 1 bytes, so the zero fill leaves a terminating NUL: a 32-byte field
// keeps at most 31 bytes of the name.
void copy_name(std::uint8_t* dst, std::size_t size, const std::string& s) {
  std::memset(dst, 0, size);
  std::memcpy(dst, s.data(), std::min(s.size(), size - 1));
}

}  // namespace

// Expects tightly packed rows of width * 3 bytes. The result is empty when compression fails, and
// fill then delivers a frame of zero bytes.
std::vector<std::uint8_t> encode_jpeg(const std::uint8_t* rgb, int width, int height) {
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With out null, TurboJPEG allocates the output itself, so it must be released with tjFree once
  // copied.
  const int r = tjCompress2(tj, rgb, width, width * 3, height, TJPF_RGB, &out, &size, TJSAMP_420, 85, TJFLAG_FASTDCT);
  std::vector<std::uint8_t> bytes;
  if (r == 0) bytes.assign(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return bytes;
}

FakeV4l2::FakeV4l2(std::vector<Device> devices) : devices_(std::move(devices)) {
  // A node's position in nodes_ is also its device's index in devices_, and open relies on that to
  // find the device.
  for (std::size_t i = 0; i < devices_.size(); ++i) nodes_.push_back("/dev/video" + std::to_string(i));
}

FakeV4l2::~FakeV4l2() {
  std::lock_guard l(mutex_);
  for (auto& [fd, o] : open_) ::close(fd);
}

// Acts like an unplugged camera: the node list becomes empty, open gives ENOENT, ioctl and mmap
// give ENODEV, and poll reports POLLERR. close and munmap still work, so a reader can release what
// it holds.
void FakeV4l2::vanish() { vanished_ = true; }

std::size_t FakeV4l2::open_descriptors() const {
  std::lock_guard l(mutex_);
  return open_.size();
}

std::size_t FakeV4l2::mapped_buffers() const {
  std::lock_guard l(mutex_);
  std::size_t n = 0;
  for (const auto& [fd, o] : open_)
    for (const auto& b : o.buffers) n += b.mapped;
  return n;
}

bool FakeV4l2::streaming() const {
  std::lock_guard l(mutex_);
  for (const auto& [fd, o] : open_)
    if (o.streaming) return true;
  return false;
}

bool FakeV4l2::owns(int fd) const {
  std::lock_guard l(mutex_);
  return open_.contains(fd);
}

// Matches only the start address that mmap returned, not a pointer further inside the buffer.
bool FakeV4l2::owns_mapping(const void* address) const {
  std::lock_guard l(mutex_);
  for (const auto& [fd, o] : open_)
    for (const auto& b : o.buffers)
      if (b.memory.data() == address) return true;
  return false;
}

std::vector<std::string> FakeV4l2::list_nodes() {
  if (vanished_) return {};
  return nodes_;
}

int FakeV4l2::open(const char* path, int) {
  const auto it = std::find(nodes_.begin(), nodes_.end(), path);
  if (it == nodes_.end() || vanished_) return fail_with(ENOENT);
  // A real descriptor on /dev/null reserves a number that the system gives to nothing else while
  // it is open, which makes it a unique key for open_.
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::lock_guard l(mutex_);
  Open o{};
  o.device = static_cast<std::size_t>(it - nodes_.begin());
  const auto& d = devices_[o.device];
  // Starts in the first mode, so G_FMT and REQBUFS have sizes to work with before any S_FMT.
  if (!d.modes.empty()) set_mode(o, d.modes.front());
  open_.emplace(fd, std::move(o));
  return fd;
}

int FakeV4l2::close(int fd) {
  {
    std::lock_guard l(mutex_);
    // The record goes before the descriptor: once the system has closed the number it may reuse it
    // at once, and owns must no longer claim it by then.
    if (!open_.erase(fd)) return fail_with(EBADF);
  }
  return ::close(fd);
}

void FakeV4l2::set_mode(Open& o, const Mode& m) {
  o.mode = m;
  const int bpp = bytes_per_pixel(m.format);
  // Yuyv at 640 × 480 without row padding gives a stride of 1280 and an image of 614400 bytes.
  o.stride = m.format == PixelFormat::Mjpeg ? 0 : m.width * bpp + devices_[o.device].row_padding;
  // Nv12 needs half as many rows again for its interleaved chroma: 480 rows become 720.
  const std::uint32_t rows = m.format == PixelFormat::Nv12 ? std::uint32_t(m.height) * 3 / 2 : std::uint32_t(m.height);
  // A JPEG has no fixed size, so two bytes a pixel are reserved: 1843200 for 1280 × 720.
  o.image_size = m.format == PixelFormat::Mjpeg ? std::uint32_t(m.width * m.height * 2) : std::uint32_t(o.stride) * rows;
}

int FakeV4l2::ioctl(int fd, unsigned long request, void* arg) {
  std::lock_guard l(mutex_);
  const auto it = open_.find(fd);
  if (it == open_.end()) return fail_with(EBADF);
  if (vanished_) return fail_with(ENODEV);
  return handle(it->second, request, arg);
}

// Expects mutex_ to be held, as ioctl does. arg must point to the structure that belongs to the
// request; it is read and answered in place.
int FakeV4l2::handle(Open& o, unsigned long request, void* arg) {
  const Device& d = devices_[o.device];
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* c = static_cast<v4l2_capability*>(arg);
      std::memset(c, 0, sizeof *c);
      copy_name(c->driver, sizeof c->driver, "faux_v4l2");
      copy_name(c->card, sizeof c->card, d.name);
      copy_name(c->bus_info, sizeof c->bus_info, "platform:faux");
      c->device_caps = d.capture ? (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING) : V4L2_CAP_META_CAPTURE;
      c->capabilities = c->device_caps | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* f = static_cast<v4l2_fmtdesc*>(arg);
      // Formats are numbered by first appearance, without repeats: modes Mjpeg, Yuyv, Mjpeg give
      // Mjpeg at index 0, Yuyv at 1 and EINVAL at 2, which ends the caller's enumeration.
      std::vector<PixelFormat> seen;
      for (const auto& m : d.modes)
        if (std::find(seen.begin(), seen.end(), m.format) == seen.end()) seen.push_back(m.format);
      if (f->index >= seen.size() || !d.capture) return fail_with(EINVAL);
      f->pixelformat = fourcc(seen[f->index]);
      f->flags = seen[f->index] == PixelFormat::Mjpeg ? V4L2_FMT_FLAG_COMPRESSED : 0;
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* s = static_cast<v4l2_frmsizeenum*>(arg);
      std::uint32_t k = 0;
      for (const auto& m : d.modes) {
        if (fourcc(m.format) != s->pixel_format) continue;
        // k counts only the modes of the asked format, so its indexes start at 0 wherever those
        // modes sit in the list.
        if (k++ == s->index) {
          s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
          s->discrete = {std::uint32_t(m.width), std::uint32_t(m.height)};
          return 0;
        }
      }
      return fail_with(EINVAL);
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* v = static_cast<v4l2_frmivalenum*>(arg);
      std::uint32_t k = 0;
      for (const auto& m : d.modes) {
        if (fourcc(m.format) != v->pixel_format || std::uint32_t(m.width) != v->width ||
            std::uint32_t(m.height) != v->height)
          continue;
        if (k++ == v->index) {
          v->type = V4L2_FRMIVAL_TYPE_DISCRETE;
          // The interval is the duration of one frame in seconds, so 30 frames a second becomes
          // 1/30.
          v->discrete = {1, std::uint32_t(m.fps)};
          return 0;
        }
      }
      return fail_with(EINVAL);
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT: {
      auto* f = static_cast<v4l2_format*>(arg);
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail_with(EINVAL);
      if (request == VIDIOC_S_FMT) {
        // Existing buffers were sized for the current format, so it cannot change until the stream
        // stops and a REQBUFS with count 0 drops them.
        if (o.streaming || !o.buffers.empty()) return fail_with(EBUSY);
        // The nearest size of the asked format, or the first mode when the format is not offered.
        const Mode* best = nullptr;
        long gap = 0;
        for (const auto& m : d.modes) {
          if (fourcc(m.format) != f->fmt.pix.pixelformat) continue;
          // Nearness is the difference in pixel count: 800 × 600 (480000) is 172800 away from 640
          // × 480 and 441600 away from 1280 × 720, so the smaller wins. On equal gaps the earlier
          // mode stays.
          const long g = std::labs(long(m.width) * m.height - long(f->fmt.pix.width) * f->fmt.pix.height);
          if (!best || g < gap) best = &m, gap = g;
        }
        if (!best && !d.modes.empty()) best = &d.modes.front();
        if (best) set_mode(o, *best);
      }
      f->fmt.pix.width = std::uint32_t(o.mode.width);
      f->fmt.pix.height = std::uint32_t(o.mode.height);
      f->fmt.pix.pixelformat = fourcc(o.mode.format);
      f->fmt.pix.field = V4L2_FIELD_NONE;
      f->fmt.pix.bytesperline = std::uint32_t(o.stride);
      f->fmt.pix.sizeimage = o.image_size;
      return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
      auto* p = static_cast<v4l2_streamparm*>(arg);
      // S_PARM changes nothing: the rate belongs to the mode, and the caller learns it from the
      // answer.
      p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
      p->parm.capture.timeperframe = {1, std::uint32_t(o.mode.fps)};
      return 0;
    }
    case VIDIOC_REQBUFS: {
      auto* r = static_cast<v4l2_requestbuffers*>(arg);
      if (r->memory != V4L2_MEMORY_MMAP) return fail_with(EINVAL);
      if (o.streaming) return fail_with(EBUSY);
      // mmap hands out pointers into these vectors, so a new set is refused while an old buffer is
      // still mapped.
      for (const auto& b : o.buffers)
        if (b.mapped && r->count) return fail_with(EBUSY);
      o.buffers.clear();
      // Grants at most 4 buffers and writes the number back: a request for 8 yields 4.
      r->count = std::min<std::uint32_t>(r->count, 4);
      for (std::uint32_t i = 0; i < r->count; ++i) o.buffers.push_back({std::vector<std::uint8_t>(o.image_size)});
      return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->index >= o.buffers.size()) return fail_with(EINVAL);
      auto& buf = o.buffers[b->index];
      if (request == VIDIOC_QBUF) {
        if (buf.queued) return fail_with(EINVAL);
        buf.queued = true;
      }
      b->length = std::uint32_t(buf.memory.size());
      // The offset is only a token for mmap, which divides it back: buffer 2 gets 0x20000 and is
      // found again as index 2.
      b->m.offset = b->index * 0x10000u;
      return 0;
    }
    case VIDIOC_DQBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (!o.streaming) return fail_with(EINVAL);
      const auto q = std::find_if(o.buffers.begin(), o.buffers.end(), [](const Buffer& x) { return x.queued; });
      // DQBUF does not wait: with nothing queued, a stall or no frame due yet, it gives EAGAIN and
      // leaves the waiting to poll.
      if (q == o.buffers.end() || stalled_ || Clock::now() < o.next_due) return fail_with(EAGAIN);
      // Tested after the due time, so the simulated error arrives when a frame would have, and the
      // buffer stays queued.
      if (const int e = read_error_) return fail_with(e);
      fill(o, *q);
      q->queued = false;
      b->index = std::uint32_t(q - o.buffers.begin());
      b->bytesused = q->used;
      b->length = std::uint32_t(q->memory.size());
      b->flags = 0;
      // At 30 frames a second the due time advances by 33333 microseconds from the previous due
      // time, which keeps the rate steady. A late reader resumes from now instead of receiving a
      // burst of overdue frames.
      o.next_due = std::max(o.next_due + std::chrono::microseconds(1000000 / std::max(o.mode.fps, 1)), Clock::now());
      ++delivered_;
      return 0;
    }
    case VIDIOC_STREAMON:
      if (o.buffers.empty()) return fail_with(EINVAL);
      o.streaming = true;
      o.next_due = Clock::now();
      return 0;
    case VIDIOC_STREAMOFF:
      o.streaming = false;
      // Stopping takes the buffers out of the queue, so the caller must queue them again before
      // another frame can come.
      for (auto& b : o.buffers) b.queued = false;
      return 0;
    default:
      return fail_with(ENOTTY);
  }
}

void FakeV4l2::fill(Open& o, Buffer& b) {
  const Device& d = devices_[o.device];
  const Mode& m = o.mode;
  const std::uint64_t n = o.n++;
  std::vector<std::uint8_t> bytes;
  if (d.picture) {
    // The device's own picture function must return bytes already in the mode's format and stride,
    // since they are copied unchanged.
    bytes = d.picture(m, o.stride, n);
  } else {
    // The colour with a white bar that moves 8 pixels a frame.
    const int w = m.width, h = m.height;
    std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
    const int bar = w / 16 > 0 ? w / 16 : 1;
    // At width 640 the bar is 40 pixels wide, and frame 81 puts it at 648 % 640 = 8. Without a bar
    // x0 is w, which x never reaches.
    const int x0 = d.bar ? int((n * 8) % std::uint64_t(w)) : w;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        auto* p = &rgb[(std::size_t(y) * w + x) * 3];
        const bool white = x >= x0 && x < x0 + bar;
        p[0] = white ? 255 : d.red, p[1] = white ? 255 : d.green, p[2] = white ? 255 : d.blue;
      }
    if (m.format == PixelFormat::Mjpeg) {
      bytes = encode_jpeg(rgb.data(), w, h);
    } else {
      bytes.assign(o.image_size, 0xEE);  // padding that shows if a reader ignores the stride
      std::vector<std::uint8_t> argb(std::size_t(w) * h * 4);
      // The libyuv conversions below start from ARGB; RAW is its name for bytes in R, G, B order.
      libyuv::RAWToARGB(rgb.data(), w * 3, argb.data(), w * 4, w, h);
      std::uint8_t* dst = bytes.data();
      switch (m.format) {
        case PixelFormat::Yuyv: libyuv::ARGBToYUY2(argb.data(), w * 4, dst, o.stride, w, h); break;
        case PixelFormat::Nv12:
          libyuv::ARGBToNV12(argb.data(), w * 4, dst, o.stride, dst + std::size_t(o.stride) * h, o.stride, w, h);
          break;
        case PixelFormat::Grey: libyuv::ARGBToI400(argb.data(), w * 4, dst, o.stride, w, h); break;
        case PixelFormat::Rgb24:
        case PixelFormat::Bgr24:
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
              const auto* s = &rgb[(std::size_t(y) * w + x) * 3];
              auto* t = dst + std::size_t(y) * o.stride + x * 3;
              const bool swap = m.format == PixelFormat::Bgr24;
              t[0] = swap ? s[2] : s[0], t[1] = s[1], t[2] = swap ? s[0] : s[2];
            }
          break;
        case PixelFormat::Mjpeg: break;
      }
    }
  }
  // A picture larger than the buffer is cut, and the length copied becomes bytesused.
  const std::size_t k = std::min(bytes.size(), b.memory.size());
  std::memcpy(b.memory.data(), bytes.data(), k);
  b.used = std::uint32_t(k);
}

void* FakeV4l2::mmap(std::size_t length, int, int, int fd, off_t offset) {
  std::lock_guard l(mutex_);
  const auto it = open_.find(fd);
  if (it == open_.end()) return errno = EBADF, MAP_FAILED;
  if (vanished_) return errno = ENODEV, MAP_FAILED;
  const auto i = std::size_t(offset) / 0x10000u;
  if (i >= it->second.buffers.size() || length > it->second.buffers[i].memory.size()) return errno = EINVAL, MAP_FAILED;
  it->second.buffers[i].mapped = true;
  // The caller gets the buffer's own memory, so it sees what fill writes without a copy.
  return it->second.buffers[i].memory.data();
}

int FakeV4l2::munmap(void* address, std::size_t) {
  std::lock_guard l(mutex_);
  for (auto& [fd, o] : open_)
    for (auto& b : o.buffers)
      if (b.memory.data() == address) {
        // Only the flag changes; the memory lives until REQBUFS replaces it or the descriptor
        // closes.
        b.mapped = false;
        return 0;
      }
  return fail_with(EINVAL);
}

int FakeV4l2::poll(pollfd* fds, nfds_t count, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  for (;;) {
    int ready = 0;
    {
      // The lock is released before the sleep below, so another thread can queue a buffer or stop
      // the stream while this one waits.
      std::lock_guard l(mutex_);
      for (nfds_t i = 0; i < count; ++i) {
        fds[i].revents = 0;
        const auto it = open_.find(fds[i].fd);
        if (it == open_.end()) {
          fds[i].revents = POLLNVAL;
        } else if (vanished_) {
          fds[i].revents = POLLERR;
        } else {
          const Open& o = it->second;
          const bool queued = std::any_of(o.buffers.begin(), o.buffers.end(), [](const Buffer& b) { return b.queued; });
          if (!o.streaming) fds[i].revents = POLLERR;
          else if (queued && !stalled_ && Clock::now() >= o.next_due) fds[i].revents = POLLIN;
        }
        ready += fds[i].revents != 0;
      }
    }
    // The state is examined before the deadline, so a timeout of 0 still reports what is ready
    // now.
    if (ready || Clock::now() >= deadline) return ready;
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(2), deadline - Clock::now()));
  }
}

}  // namespace plateforme::capture
