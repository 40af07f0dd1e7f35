#pragma once
#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace plateforme::capture {

// A failure of the camera layer, with a readable text.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every call the camera layer makes to the kernel. The system's goes to the real devices; tests
// and the simulated camera give their own. Return values and errno as the system calls have them.
class Kernel {
 public:
  virtual ~Kernel() = default;
  // The capture nodes' paths (/dev/video*), in their numeric order.
  virtual std::vector<std::string> list_nodes() = 0;
  virtual int open(const char* path, int flags) = 0;
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual void* mmap(std::size_t length, int prot, int flags, int fd, off_t offset) = 0;
  virtual int munmap(void* address, std::size_t length) = 0;
  virtual int poll(pollfd* fds, nfds_t count, int timeout_ms) = 0;
  virtual int close(int fd) = 0;
};

std::shared_ptr<Kernel> system_kernel();

// The pixel layouts a camera may deliver that the capture converts.
enum class PixelFormat { Mjpeg, Nv12, Yuyv, Rgb24, Bgr24, Grey };

std::uint32_t fourcc(PixelFormat format);
std::optional<PixelFormat> pixel_format(std::uint32_t fourcc);
std::string format_name(PixelFormat format);

struct CameraInfo {
  std::uint32_t index;  // position among the capture devices
  std::string name;     // the driver's card name
  std::string path;     // the node
};

// The video-capture nodes (metadata and output-only nodes left out). Fails when the device
// folder cannot be read at all; a node that will not open or answer is skipped.
std::vector<CameraInfo> list_cameras(Kernel& kernel);

// What to open: by index, or by a text that must name a listed node exactly.
using CameraChoice = std::variant<std::uint32_t, std::string>;

struct FormatRequest {
  enum class Kind {
    Closest,      // nearest to width × height, then to fps, preferring `preferred`
    HighestRate,  // highest frame rate, then largest picture
  };
  Kind kind = Kind::Closest;
  int width = 0;
  int height = 0;
  int fps = 0;
  std::optional<PixelFormat> preferred;
  // In order of preference; formats outside this list are never chosen.
  std::vector<PixelFormat> accepted;
};

// One captured picture. Its bytes belong to the device's buffer and stay valid until the next
// read or the end of the stream. Rows are `stride` bytes apart (for NV12, the chroma plane
// follows `height` luma rows of the same stride); MJPEG has no stride.
struct Frame {
  int width = 0;
  int height = 0;
  PixelFormat format = PixelFormat::Mjpeg;
  int stride = 0;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// A camera opened with one format, streaming through memory-mapped buffers.
class Camera {
 public:
  // Fails with the reason when no node matches, none of the accepted formats fits, or the
  // driver refuses the format.
  static std::unique_ptr<Camera> open(std::shared_ptr<Kernel> kernel, const CameraChoice& choice,
                                      const FormatRequest& request);
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  void start_stream();
  void stop_stream() noexcept;
  // "MJPG 1280×720 30 i/s"
  std::string describe() const;
  int width() const { return width_; }
  int height() const { return height_; }
  PixelFormat format() const { return format_; }

  // Waits at most `timeout` for the next picture: none when none came in time; fails on a device
  // error (the stream stays usable for the next read when the device recovers).
  std::optional<Frame> read(std::chrono::milliseconds timeout);

 private:
  Camera(std::shared_ptr<Kernel> kernel, int fd);
  void requeue_pending();

  struct Buffer {
    void* address = nullptr;
    std::size_t length = 0;
  };
  std::shared_ptr<Kernel> kernel_;
  int fd_ = -1;
  std::vector<Buffer> buffers_;
  std::optional<std::uint32_t> pending_;  // the buffer handed out by the last read
  bool streaming_ = false;
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  std::size_t image_size_ = 0;
  int fps_ = 0;
  PixelFormat format_ = PixelFormat::Mjpeg;
};

}  // namespace plateforme::capture
