/*
 * Lists V4L2 cameras, picks the offered format that best suits a request, and lends out pictures
 * from buffers mapped from the driver. Camera::open() enumerates formats, sizes and rates, ranks
 * them, sets the winner, then keeps what the driver actually answered, since it may adjust the
 * request. It also maps and queues the buffers, so start_stream() only has to switch streaming on
 * before read() can be used. Each read() gives the previous buffer back before taking the next, so
 * one picture at a time is valid. Device calls go through Kernel, which lets the same logic run on
 * a simulated camera.
 */
#include "plateforme/capture/v4l2.hpp"

#include <fcntl.h>
#include <glob.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <tuple>

namespace plateforme::capture {

namespace {

// Passes each call straight on and leaves errno as the system set it, which xioctl() and fail()
// depend on.
class SystemKernel final : public Kernel {
 public:
  std::vector<std::string> list_nodes() override {
    glob_t g{};
    const int r = ::glob("/dev/video*", 0, nullptr, &g);
    std::vector<std::string> nodes;
    if (r == 0)
      for (std::size_t i = 0; i < g.gl_pathc; ++i) nodes.emplace_back(g.gl_pathv[i]);
    ::globfree(&g);
    // No match just means that no camera is present and gives an empty list. The throw comes after
    // globfree(), so the failure path frees the results too.
    if (r != 0 && r != GLOB_NOMATCH) throw Error("lecture de /dev impossible");
    return nodes;
  }
  int open(const char* path, int flags) override { return ::open(path, flags); }
  int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
  void* mmap(std::size_t length, int prot, int flags, int fd, off_t offset) override {
    return ::mmap(nullptr, length, prot, flags, fd, offset);
  }
  int munmap(void* address, std::size_t length) override { return ::munmap(address, length); }
  int poll(pollfd* fds, nfds_t count, int timeout_ms) override { return ::poll(fds, count, timeout_ms); }
  int close(int fd) override { return ::close(fd); }
};

// The number after "/dev/video", so that video10 comes after video9.
long node_number(const std::string& path) {
  // For "/dev/video10" the last non-digit is at index 9, so the number is read from index 10. A
  // path without final digits gives -1 and sorts first.
  const auto p = path.find_last_not_of("0123456789");
  return p + 1 < path.size() ? std::strtol(path.c_str() + p + 1, nullptr, 10) : -1;
}

// Repeats a call that a signal interrupted; other failures return to the caller with errno intact.
int xioctl(Kernel& k, int fd, unsigned long request, void* arg) {
  int r;
  do r = k.ioctl(fd, request, arg);
  while (r < 0 && errno == EINTR);
  return r;
}

// Reads errno, so it must directly follow the failed call.
[[noreturn]] void fail(const char* what) { throw Error(std::string(what) + " : " + std::strerror(errno)); }

// The card name is a fixed array; the bounded length stops at its end even if the driver left no
// terminator.
std::string card_name(const v4l2_capability& cap) {
  const auto* c = reinterpret_cast<const char*>(cap.card);
  return std::string(c, strnlen(c, sizeof cap.card));
}

// `capabilities` covers the whole physical device, `device_caps` this node alone. Without
// preferring the latter, a camera's metadata node would pass for a capture node.
bool is_capture(const v4l2_capability& cap) {
  const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

// One combination of format, size and rate that choose() can rank.
struct Candidate {
  PixelFormat format;
  int width;
  int height;
  double fps;  // 0 when the driver does not tell
};

// The frame rates a size offers: every discrete one, or for a range its fastest and the one
// nearest the wish.
std::vector<double> rates(Kernel& k, int fd, std::uint32_t fcc, int w, int h, int wish) {
  std::vector<double> out;
  v4l2_frmivalenum iv{};
  iv.pixel_format = fcc;
  iv.width = static_cast<std::uint32_t>(w);
  iv.height = static_cast<std::uint32_t>(h);
  // The driver ends the enumeration by failing on the first index past its list.
  for (iv.index = 0; xioctl(k, fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) == 0; ++iv.index) {
    if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      // Drivers give intervals, so the fraction is turned over: 1/30 s becomes 30, and 1001/30000
      // s becomes about 29.97. A zero numerator would divide by zero and is skipped.
      if (iv.discrete.numerator) out.push_back(double(iv.discrete.denominator) / iv.discrete.numerator);
      continue;
    }
    const auto& s = iv.stepwise;
    if (s.min.numerator && s.max.numerator) {
      // The shortest interval is the highest rate, hence min gives the fastest.
      const double fastest = double(s.min.denominator) / s.min.numerator;
      const double slowest = double(s.max.denominator) / s.max.numerator;
      out.push_back(fastest);
      // With a range of 5 to 30, a wish of 60 becomes 30 and a wish of 15 stays 15.
      if (wish > 0) out.push_back(std::clamp(double(wish), slowest, fastest));
    }
    break;
  }
  // An unknown rate still yields one entry; an empty list would drop the size from the candidates
  // altogether.
  if (out.empty()) out.push_back(0);
  return out;
}

// Builds every pairing of accepted format, size and rate. Enumeration failures are not errors
// here: they end a list, and a node offering nothing suitable gives an empty result, which open()
// reports.
std::vector<Candidate> candidates(Kernel& k, int fd, const FormatRequest& req) {
  std::vector<Candidate> out;
  v4l2_fmtdesc desc{};
  desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (desc.index = 0; xioctl(k, fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
    const auto pf = pixel_format(desc.pixelformat);
    if (!pf || std::find(req.accepted.begin(), req.accepted.end(), *pf) == req.accepted.end()) continue;
    std::vector<std::pair<int, int>> sizes;
    v4l2_frmsizeenum fs{};
    fs.pixel_format = desc.pixelformat;
    for (fs.index = 0; xioctl(k, fd, VIDIOC_ENUM_FRAMESIZES, &fs) == 0; ++fs.index) {
      if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.emplace_back(fs.discrete.width, fs.discrete.height);
        continue;
      }
      // A range: its largest size, and the wish brought into the range on its steps.
      const auto& s = fs.stepwise;
      sizes.emplace_back(s.max_width, s.max_height);
      if (req.width > 0 && req.height > 0) {
        auto fit = [](int v, std::uint32_t lo, std::uint32_t hi, std::uint32_t step) {
          // Steps count from the lower bound and round down, so the result stays in range: for
          // 1000 in 160 to 1920 by 16, (1000 - 160) / 16 = 52 steps give 160 + 832 = 992. A step
          // of 0 or 1 keeps the clamped value and avoids a division by zero.
          const int c = std::clamp<int>(v, int(lo), int(hi));
          return step > 1 ? int(lo) + (c - int(lo)) / int(step) * int(step) : c;
        };
        sizes.emplace_back(fit(req.width, s.min_width, s.max_width, s.step_width),
                           fit(req.height, s.min_height, s.max_height, s.step_height));
      }
      // A range is described by a single entry, so there is nothing more to enumerate.
      break;
    }
    if (sizes.empty()) {
      // No size list: the size the driver holds now.
      v4l2_format f{};
      f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      if (xioctl(k, fd, VIDIOC_G_FMT, &f) == 0) sizes.emplace_back(f.fmt.pix.width, f.fmt.pix.height);
    }
    for (auto [w, h] : sizes)
      for (double r : rates(k, fd, desc.pixelformat, w, h, req.fps)) out.push_back({*pf, w, h, r});
  }
  return out;
}

// Returns the list's size when the format is absent; open() uses that value to detect a format
// outside the accepted ones.
std::size_t rank_in(const std::vector<PixelFormat>& list, PixelFormat f) {
  return std::size_t(std::find(list.begin(), list.end(), f) - list.begin());
}

// Returns the candidate with the smallest key, or null for an empty list. The pointer leads into
// `all`, which must outlive it.
const Candidate* choose(const std::vector<Candidate>& all, const FormatRequest& req) {
  if (all.empty()) return nullptr;
  auto key = [&](const Candidate& c) {
    const double area = double(c.width) * c.height;
    const double order = double(rank_in(req.accepted, c.format));
    // Negated so that the smallest key has the highest rate, then the largest area. The last 0.0
    // only gives both returns the same tuple type.
    if (req.kind == FormatRequest::Kind::HighestRate) return std::make_tuple(-c.fps, -area, order, 0.0);
    // Sizes compare by area: for a wish of 1280×720 (921,600 pixels), 640×480 is 614,400 away and
    // 1920×1080 is 1,152,000 away, so 640×480 wins if there is no closer size. Rate, preferred
    // format and list order then settle ties in turn.
    const double size_gap = std::abs(area - double(req.width) * req.height);
    const double rate_gap = std::abs(c.fps - req.fps);
    const double preferred = req.preferred && c.format == *req.preferred ? 0.0 : 1.0;
    return std::make_tuple(size_gap, rate_gap, preferred, order);
  };
  return &*std::min_element(all.begin(), all.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
}

// Used for the smallest possible row length. NV12 falls under 1, since its stride is that of the
// luma plane; for MJPEG the result is not used.
int bytes_per_pixel(PixelFormat f) {
  switch (f) {
    case PixelFormat::Yuyv: return 2;
    case PixelFormat::Rgb24:
    case PixelFormat::Bgr24: return 3;
    default: return 1;
  }
}

}  // namespace

// One instance for the whole process, created on the first call; it holds no state, so sharing it
// costs nothing.
std::shared_ptr<Kernel> system_kernel() {
  static const auto k = std::make_shared<SystemKernel>();
  return k;
}

std::uint32_t fourcc(PixelFormat f) {
  switch (f) {
    case PixelFormat::Mjpeg: return V4L2_PIX_FMT_MJPEG;
    case PixelFormat::Nv12: return V4L2_PIX_FMT_NV12;
    case PixelFormat::Yuyv: return V4L2_PIX_FMT_YUYV;
    case PixelFormat::Rgb24: return V4L2_PIX_FMT_RGB24;
    case PixelFormat::Bgr24: return V4L2_PIX_FMT_BGR24;
    case PixelFormat::Grey: return V4L2_PIX_FMT_GREY;
  }
  return 0;
}

std::optional<PixelFormat> pixel_format(std::uint32_t fcc) {
  // Plain JPEG is what some cameras call their motion JPEG.
  if (fcc == V4L2_PIX_FMT_JPEG) return PixelFormat::Mjpeg;
  // Inverts fourcc() by trying each format, so a new PixelFormat has to be added to this list as
  // well as to that switch.
  for (auto f : {PixelFormat::Mjpeg, PixelFormat::Nv12, PixelFormat::Yuyv, PixelFormat::Rgb24, PixelFormat::Bgr24,
                 PixelFormat::Grey})
    if (fourcc(f) == fcc) return f;
  return std::nullopt;
}

std::string format_name(PixelFormat f) {
  const std::uint32_t c = fourcc(f);
  std::string s(4, ' ');
  // The first character sits in the lowest byte, so the code is read from the low end up.
  for (int i = 0; i < 4; ++i) s[i] = char((c >> (8 * i)) & 0xff);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

std::vector<CameraInfo> list_cameras(Kernel& kernel) {
  auto nodes = kernel.list_nodes();
  // Sorted here by number, because glob's alphabetical order would put video10 before video2.
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const auto& a, const auto& b) { return node_number(a) < node_number(b); });
  std::vector<CameraInfo> out;
  for (const auto& path : nodes) {
    const int fd = kernel.open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    v4l2_capability cap{};
    // The index counts accepted nodes, not node numbers: if video0 and video2 capture and video1
    // carries metadata, video2 gets index 1.
    if (xioctl(kernel, fd, VIDIOC_QUERYCAP, &cap) == 0 && is_capture(cap))
      out.push_back({static_cast<std::uint32_t>(out.size()), card_name(cap), path});
    kernel.close(fd);
  }
  return out;
}

// Takes over the descriptor, which the destructor closes.
Camera::Camera(std::shared_ptr<Kernel> kernel, int fd) : kernel_(std::move(kernel)), fd_(fd) {}

std::unique_ptr<Camera> Camera::open(std::shared_ptr<Kernel> kernel, const CameraChoice& choice,
                                     const FormatRequest& req) {
  const auto cams = list_cameras(*kernel);
  const CameraInfo* info = nullptr;
  // A text only ever selects a node the listing found: it is never opened as a path of its own.
  if (const auto* i = std::get_if<std::uint32_t>(&choice)) {
    if (*i < cams.size()) info = &cams[*i];
    if (!info) throw Error("aucune caméra d'indice " + std::to_string(*i));
  } else {
    const auto& text = std::get<std::string>(choice);
    for (const auto& c : cams)
      if (c.path == text) info = &c;
    if (!info) throw Error("aucune caméra « " + text + " »");
  }
  // The listing closed its own descriptors, so the node is opened anew; it may have disappeared
  // since, and then this fails.
  const int fd = kernel->open(info->path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail(("ouverture de " + info->path).c_str());
  // From here the Camera owns the descriptor, so any throw below closes it and unmaps whatever was
  // mapped so far.
  std::unique_ptr<Camera> cam(new Camera(kernel, fd));
  Kernel& k = *kernel;

  const auto all = candidates(k, fd, req);
  const Candidate* c = choose(all, req);
  if (!c) throw Error("aucun format accepté par « " + info->name + " »");

  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.width = static_cast<std::uint32_t>(c->width);
  f.fmt.pix.height = static_cast<std::uint32_t>(c->height);
  f.fmt.pix.pixelformat = fourcc(c->format);
  f.fmt.pix.field = V4L2_FIELD_ANY;
  // The driver may answer with another size or layout instead of failing, so everything below
  // reads `f` and no longer the candidate.
  if (xioctl(k, fd, VIDIOC_S_FMT, &f) < 0) fail("VIDIOC_S_FMT");
  const auto got = pixel_format(f.fmt.pix.pixelformat);
  if (!got || rank_in(req.accepted, *got) == req.accepted.size())
    throw Error("format imposé par le pilote non accepté");
  cam->format_ = *got;
  cam->width_ = static_cast<int>(f.fmt.pix.width);
  cam->height_ = static_cast<int>(f.fmt.pix.height);
  const int tight = cam->width_ * bytes_per_pixel(*got);
  // Drivers may pad rows or report nothing: YUYV at width 640 needs 1280 bytes, so a reported 0
  // becomes 1280 while 1344 is kept.
  cam->stride_ = *got == PixelFormat::Mjpeg ? 0 : std::max<int>(static_cast<int>(f.fmt.pix.bytesperline), tight);
  cam->image_size_ = f.fmt.pix.sizeimage;

  if (c->fps > 0) {
    v4l2_streamparm p{};
    p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The interval is a fraction of whole numbers; scaling by 1000 keeps three decimals, so 29.97
    // becomes 1000/29970.
    p.parm.capture.timeperframe = {1000, static_cast<std::uint32_t>(std::lround(c->fps * 1000))};
    // Not every driver sets a rate; the camera then keeps its own.
    if (xioctl(k, fd, VIDIOC_S_PARM, &p) == 0 && p.parm.capture.timeperframe.numerator)
      cam->fps_ = static_cast<int>(std::lround(double(p.parm.capture.timeperframe.denominator) /
                                               p.parm.capture.timeperframe.numerator));
  }

  v4l2_requestbuffers rb{};
  // Four is a wish, and the driver writes back the number it grants. At least two are needed so
  // that one can be filled while the caller reads the other.
  rb.count = 4;
  rb.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  rb.memory = V4L2_MEMORY_MMAP;
  if (xioctl(k, fd, VIDIOC_REQBUFS, &rb) < 0) fail("VIDIOC_REQBUFS");
  if (rb.count < 2) throw Error("mémoire du périphérique insuffisante");
  for (std::uint32_t i = 0; i < rb.count; ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    if (xioctl(k, fd, VIDIOC_QUERYBUF, &b) < 0) fail("VIDIOC_QUERYBUF");
    void* a = k.mmap(b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, b.m.offset);
    if (a == MAP_FAILED) fail("mmap");
    // Recorded before queueing, so the mapping is released even if the next call fails.
    cam->buffers_.push_back({a, b.length});
    if (xioctl(k, fd, VIDIOC_QBUF, &b) < 0) fail("VIDIOC_QBUF");
  }
  return cam;
}

// The order matters: streaming stops first, then the mappings go, and only then is the driver
// asked to free the buffers, which it may refuse while they are still mapped. The count left at
// zero is what requests the freeing.
Camera::~Camera() {
  stop_stream();
  for (const auto& b : buffers_) kernel_->munmap(b.address, b.length);
  if (!buffers_.empty()) {
    v4l2_requestbuffers rb{};
    rb.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    rb.memory = V4L2_MEMORY_MMAP;
    xioctl(*kernel_, fd_, VIDIOC_REQBUFS, &rb);
  }
  kernel_->close(fd_);
}

void Camera::start_stream() {
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(*kernel_, fd_, VIDIOC_STREAMON, &type) < 0) fail("VIDIOC_STREAMON");
  // Set only after success, so stop_stream() has nothing to undo when the start failed.
  streaming_ = true;
}

void Camera::stop_stream() noexcept {
  if (!streaming_) return;
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  xioctl(*kernel_, fd_, VIDIOC_STREAMOFF, &type);  // it also takes back every queued buffer
  streaming_ = false;
  pending_.reset();
}

// Leaves the rate out when the driver confirmed none.
std::string Camera::describe() const {
  std::string s = format_name(format_) + " " + std::to_string(width_) + "×" + std::to_string(height_);
  if (fps_ > 0) s += " " + std::to_string(fps_) + " i/s";
  return s;
}

void Camera::requeue_pending() {
  if (!pending_) return;
  v4l2_buffer b{};
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  b.index = *pending_;
  // Cleared before the call, so a failed requeue throws once and is not repeated by later reads.
  pending_.reset();
  if (xioctl(*kernel_, fd_, VIDIOC_QBUF, &b) < 0) fail("VIDIOC_QBUF");
}

std::optional<Frame> Camera::read(std::chrono::milliseconds timeout) {
  if (!streaming_) throw Error("flux de la caméra arrêté");
  // From this point the previous Frame's bytes may be overwritten, even if this read ends without
  // a picture.
  requeue_pending();
  pollfd p{fd_, POLLIN, 0};
  const int r = kernel_->poll(&p, 1, static_cast<int>(timeout.count()));
  if (r < 0) {
    // A signal counts as no picture in time; restarting the wait with the full timeout could
    // exceed the limit the caller gave.
    if (errno == EINTR) return std::nullopt;
    fail("poll");
  }
  if (r == 0) return std::nullopt;
  // poll() also wakes for error conditions, for instance an unplugged device, with no picture to
  // take.
  if (!(p.revents & POLLIN)) throw Error("périphérique en erreur");
  v4l2_buffer b{};
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  if (xioctl(*kernel_, fd_, VIDIOC_DQBUF, &b) < 0) {
    // The descriptor is non-blocking, so having no filled buffer after all is an ordinary empty
    // answer.
    if (errno == EAGAIN) return std::nullopt;
    fail("VIDIOC_DQBUF");
  }
  // The index comes from the driver and is checked before it is used on `buffers_`.
  if (b.index >= buffers_.size()) throw Error("tampon inconnu rendu par le pilote");
  // Noted before the error flag is examined, so a damaged picture's buffer still goes back to the
  // driver at the next read.
  pending_ = b.index;
  if (b.flags & V4L2_BUF_FLAG_ERROR) throw Error("image abîmée par le périphérique");
  const auto& buf = buffers_[b.index];
  // A count of zero is taken as a full buffer, and a larger one is cut to the mapping, so the
  // Frame never extends past mapped memory.
  const std::size_t used = b.bytesused ? std::min<std::size_t>(b.bytesused, buf.length) : buf.length;
  return Frame{width_, height_, format_, stride_, static_cast<const std::uint8_t*>(buf.address), used};
}

}  // namespace plateforme::capture
