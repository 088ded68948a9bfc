#pragma once

#include <memory>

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

}  // namespace plimo
