/*
 * Keeps a text either inside the object's own bytes or in a heap block it owns, and the last byte
 * tells which.
 */
#include "model/small_text.hpp"

#include <new>
#include <ostream>
#include <stdexcept>

namespace plimo {

// Overwrites the bytes without freeing a block they may point to, so it suits only an object that
// owns none yet, as in the constructors.
void SmallText::assign(std::string_view text) {
  if (text.size() <= kInPlace) {
    // An empty view may have no data at all, which memcpy must not be given.
    if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
    bytes_[kTag] = static_cast<unsigned char>(text.size());
    return;
  }
  if (text.size() > UINT32_MAX) throw std::length_error("text too long");
  char* block = new char[text.size()];
  std::memcpy(block, text.data(), text.size());
  const auto size = static_cast<std::uint32_t>(text.size());
  std::memcpy(bytes_, &block, sizeof(block));
  std::memcpy(bytes_ + sizeof(block), &size, sizeof(size));
  bytes_[kTag] = kOutside;
}

void SmallText::release() noexcept {
  if (bytes_[kTag] == kOutside) delete[] outside_data();
  bytes_[kTag] = 0;
}

std::ostream& operator<<(std::ostream& stream, const SmallText& text) {
  return stream << text.view();
}

}  // namespace plimo
