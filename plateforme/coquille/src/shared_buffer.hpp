#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace plateforme::coquille {

// Memory shared with the web process: an anonymous file (memfd) of fixed size, mapped here for
// writing. Its size is sealed, so the other side cannot shrink it under our writes (a write past
// the end of a shrunk file would kill this process).
class SharedBuffer {
 public:
  // None, with the system's reason in *error, when the file or its mapping cannot be made.
  static std::shared_ptr<SharedBuffer> create(std::size_t capacity, std::string* error);
  ~SharedBuffer();
  SharedBuffer(const SharedBuffer&) = delete;
  SharedBuffer& operator=(const SharedBuffer&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }
  int fd() const { return fd_; }  // stays owned by the buffer

 private:
  SharedBuffer(int fd, std::uint8_t* data, std::size_t capacity) : fd_(fd), data_(data), capacity_(capacity) {}
  int fd_;
  std::uint8_t* data_;
  std::size_t capacity_;
};

}  // namespace plateforme::coquille
