#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>

namespace plimo {

// A process-wide value built by a factory function on first use, under a lock: a thread that
// asks while another one builds the value waits for it, and afterwards every caller only reads a
// flag and the value. (std::call_once would do, but a factory that throws leaves it stuck where
// pthread_once cannot unwind, as under ThreadSanitizer, and the next caller waits forever.) The constructor does no work, so a `constinit` global of this type runs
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
    if (!built_.load(std::memory_order_acquire)) {
      const std::lock_guard lock(building_);
      if (!built_.load(std::memory_order_relaxed)) {
        ::new (static_cast<void*>(storage_)) T(factory_());
        built_.store(true, std::memory_order_release);
      }
    }
    return *std::launder(reinterpret_cast<const T*>(storage_));
  }

  [[nodiscard]] const T* operator->() const { return &get(); }

  [[nodiscard]] const T& operator*() const { return get(); }

 private:
  Factory factory_;
  mutable std::mutex building_;
  mutable std::atomic<bool> built_{false};
  alignas(T) mutable std::byte storage_[sizeof(T)]{};
};

}  // namespace plimo
