#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "plateforme/capture/v4l2.hpp"

namespace plateforme::capture {

// A simulated V4L2 kernel for tests and for the camera shim: capture nodes with their formats,
// memory-mapped streaming paced at the mode's rate, and faults on demand (a stalled stream, read
// errors, a device that goes away). Its descriptors are real ones (of /dev/null), so they never
// collide with the process's own.
class FakeV4l2 final : public Kernel {
 public:
  struct Mode {
    PixelFormat format;
    int width;
    int height;
    int fps;
  };
  struct Device {
    std::string name = "Caméra simulée";
    std::vector<Mode> modes;
    bool capture = true;      // false: a metadata node, not a camera
    int row_padding = 0;      // bytes after each row of a raw format
    std::uint8_t red = 40, green = 160, blue = 220;  // the picture's colour, under a moving white bar
    bool bar = true;
    // Bytes of frame n in place of the picture (size them for the mode and its padded rows).
    std::function<std::vector<std::uint8_t>(const Mode&, int stride, std::uint64_t n)> picture;
  };

  explicit FakeV4l2(std::vector<Device> devices);
  ~FakeV4l2() override;

  // ---- faults ----
  void stall(bool on) { stalled_ = on; }            // no frame ever becomes ready
  void fail_reads(int error) { read_error_ = error; }  // every dequeue fails with this errno (0: none)
  void vanish();                                    // nodes gone, every call on an open one fails

  // ---- what a test checks ----
  std::size_t open_descriptors() const;
  std::size_t mapped_buffers() const;
  std::uint64_t frames_delivered() const { return delivered_; }
  bool streaming() const;
  bool owns(int fd) const;
  bool owns_mapping(const void* address) const;
  const std::string& node(std::size_t i) const { return nodes_[i]; }

  // ---- fork (pthread_atfork) ----
  // Held across fork(): a child that inherited it locked by another thread would wait on it
  // forever in its first intercepted call.
  void before_fork() const { mutex_.lock(); }
  void after_fork() const { mutex_.unlock(); }

  // ---- Kernel ----
  std::vector<std::string> list_nodes() override;
  int open(const char* path, int flags) override;
  int ioctl(int fd, unsigned long request, void* arg) override;
  void* mmap(std::size_t length, int prot, int flags, int fd, off_t offset) override;
  int munmap(void* address, std::size_t length) override;
  int poll(pollfd* fds, nfds_t count, int timeout_ms) override;
  int close(int fd) override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Buffer {
    std::vector<std::uint8_t> memory;
    bool queued = false;
    bool mapped = false;
    std::uint32_t used = 0;
  };
  struct Open {
    std::size_t device;
    Mode mode;
    int stride = 0;
    std::uint32_t image_size = 0;
    std::vector<Buffer> buffers;
    bool streaming = false;
    Clock::time_point next_due;
    std::uint64_t n = 0;
  };
  int handle(Open& o, unsigned long request, void* arg);
  void set_mode(Open& o, const Mode& m);
  void fill(Open& o, Buffer& b);

  std::vector<Device> devices_;
  std::vector<std::string> nodes_;
  mutable std::mutex mutex_;
  std::map<int, Open> open_;
  std::atomic<bool> stalled_{false};
  std::atomic<int> read_error_{0};
  std::atomic<bool> vanished_{false};
  std::atomic<std::uint64_t> delivered_{0};
};

// A picture as a JPEG (quality 85) from tightly packed R, G, B bytes.
std::vector<std::uint8_t> encode_jpeg(const std::uint8_t* rgb, int width, int height);

}  // namespace plateforme::capture
