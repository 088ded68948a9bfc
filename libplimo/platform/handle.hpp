#pragma once

#include <unistd.h>

#include <memory>
#include <utility>

namespace plimo {

// Releases a C handle with its library's own free function.
template <auto Free>
struct CFree {
  template <class T>
  void operator()(T* pointer) const noexcept {
    Free(pointer);
  }
};

// Sole ownership of a C handle, released with `Free`.
template <class T, auto Free>
using Handle = std::unique_ptr<T, CFree<Free>>;

// Sole ownership of a file descriptor, closed at the end of its scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}

  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

  [[nodiscard]] int get() const noexcept { return fd_; }

 private:
  int fd_;
};

}  // namespace plimo
