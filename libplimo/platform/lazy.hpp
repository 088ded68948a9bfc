#pragma once

#include <cstddef>
#include <mutex>
#include <new>

namespace plimo {

// A process-wide value built by a factory function on first use, under a once-only initialiser:
// a thread that asks while another one builds the value waits for it, and afterwards every
// caller only reads it. The constructor does no work, so a `constinit` global of this type runs
// no code before `main`. The value is never destroyed; it lives until the process ends, which
// spares its users any question of destruction order at exit.
template <class T>
class Lazy {
 public:
  using Factory = T (*)();

  constexpr explicit Lazy(Factory factory) noexcept : factory_(factory) {}

  Lazy(const Lazy&) = delete;
  Lazy& operator=(const Lazy&) = delete;

  // The value, built by the factory the first time. If the factory throws, the exception
  // reaches the caller and the next call tries again.
  [[nodiscard]] const T& get() const {
    std::call_once(once_, [this] { ::new (static_cast<void*>(storage_)) T(factory_()); });
    return *std::launder(reinterpret_cast<const T*>(storage_));
  }

  [[nodiscard]] const T* operator->() const { return &get(); }

  [[nodiscard]] const T& operator*() const { return get(); }

 private:
  Factory factory_;
  mutable std::once_flag once_;
  alignas(T) mutable std::byte storage_[sizeof(T)]{};
};

}  // namespace plimo
