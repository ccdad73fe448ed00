// File descriptors and path resolution confined beneath a directory.
//
// Stores and caches that keep files under one root open every path relative
// to the root's descriptor with openat2(RESOLVE_BENEATH), so neither ".." nor
// a symbolic link planted in the tree can lead an open, a write or a removal
// out of it.
//
// Thread-safety: an Fd is thread-compatible; open_beneath is stateless.
#pragma once

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

namespace quarn::objstore {

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// openat2 with resolution confined beneath `dirfd`: "..", absolute symbolic
// links and links pointing outside fail with EXDEV. Returns the descriptor or
// -1 with errno set.
inline int open_beneath(int dirfd, const std::string& relative, std::uint64_t flags, std::uint64_t mode = 0) {
  struct open_how how {};
  how.flags = flags | O_CLOEXEC;
  how.mode = mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  while (true) {
    long fd = ::syscall(SYS_openat2, dirfd, relative.c_str(), &how, sizeof(how));
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

}  // namespace quarn::objstore
