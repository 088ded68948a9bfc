#include "platform/large_array.hpp"

#include <sys/mman.h>

#include <cstdlib>

namespace plimo {

void* allocate_large(std::size_t bytes) {
  if (bytes < kLargeBlock) {
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  // Only advice: where huge pages are off, the block keeps small ones.
  ::madvise(block, bytes, MADV_HUGEPAGE);
  return block;
}

void free_large(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes < kLargeBlock) {
    std::free(block);
  } else {
    ::munmap(block, bytes);
  }
}

}  // namespace plimo
