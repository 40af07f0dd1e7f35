/*
 * Makes a fixed-size memfd and its writable mapping, and releases both together when the last
 * holder lets go.
 */
#include "shared_buffer.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plateforme::coquille {

std::shared_ptr<SharedBuffer> SharedBuffer::create(std::size_t capacity, std::string* error) {
  auto fail = [&](const char* step) -> std::shared_ptr<SharedBuffer> {
    if (error) *error = std::string(step) + " : " + std::strerror(errno);
    return nullptr;
  };
  const int fd = memfd_create("coquille-canal", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return fail("memfd_create");
  // The size is set before the seals, since F_SEAL_GROW would refuse it afterwards; F_SEAL_SEAL
  // then keeps the set of seals from changing.
  if (ftruncate(fd, static_cast<off_t>(capacity)) != 0 ||
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    // The message is built before close, which may overwrite errno.
    auto r = fail("mémoire partagée");
    close(fd);
    return r;
  }
  void* data = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    auto r = fail("mmap");
    close(fd);
    return r;
  }
  return std::shared_ptr<SharedBuffer>(new SharedBuffer(fd, static_cast<std::uint8_t*>(data), capacity));
}

SharedBuffer::~SharedBuffer() {
  munmap(data_, capacity_);
  close(fd_);
}

}  // namespace plateforme::coquille
