#pragma once

// Memory for arrays of an element per catalogued file, which reach tens of megabytes at a
// million files.

#include <cstddef>
#include <new>
#include <vector>

namespace plimo {

// Blocks of kLargeBlock bytes or more come straight from the system, asked to be backed by huge
// pages where it grants them (transparent huge pages in "madvise" mode, the common default):
// filling 40 MB of small pages costs ten thousand page faults, which a virtual machine makes
// dear, and as many entries of the address translation cache. Smaller blocks come from the
// usual allocator.
inline constexpr std::size_t kLargeBlock = std::size_t{1} << 20;

[[nodiscard]] void* allocate_large(std::size_t bytes);
void free_large(void* block, std::size_t bytes) noexcept;

template <class T>
struct LargeAllocator {
  using value_type = T;

  LargeAllocator() noexcept = default;

  template <class U>
  explicit LargeAllocator(const LargeAllocator<U>& /*other*/) noexcept {}

  [[nodiscard]] T* allocate(std::size_t count) {
    return static_cast<T*>(allocate_large(count * sizeof(T)));
  }

  void deallocate(T* block, std::size_t count) noexcept { free_large(block, count * sizeof(T)); }

  template <class U>
  friend bool operator==(const LargeAllocator&, const LargeAllocator<U>&) noexcept {
    return true;
  }
};

// A vector that may hold an element per catalogued file.
template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

}  // namespace plimo
