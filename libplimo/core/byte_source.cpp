/*
 * Serves byte ranges of a file from its head when the whole range lies there, and through read_at
 * otherwise. The lenient form cuts the range to the file and may come back short, while the strict
 * one gives exactly the count asked for or nothing. The copying forms build on the views.
 */
#include "core/byte_source.hpp"

#include <algorithm>

namespace plimo {

std::string_view ByteSource::bytes(std::uint64_t offset, std::size_t length,
                                   std::string& storage) const {
  if (offset >= size) return {};
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset));
  // Subtracting after the first test avoids the overflow that offset + length could bring. A range
  // straddling the head's end goes wholly to read_at.
  if (offset <= head.size() && length <= head.size() - offset) {
    return head.substr(static_cast<std::size_t>(offset), length);
  }
  if (!read_at) return {};
  return read_at(offset, length, storage);
}

std::optional<std::string_view> ByteSource::view(std::uint64_t offset, std::size_t length,
                                                 std::string& storage) const {
  if (offset > size || length > size - offset) return std::nullopt;
  if (offset <= head.size() && length <= head.size() - offset) {
    return head.substr(static_cast<std::size_t>(offset), length);
  }
  if (!read_at) return std::nullopt;
  const std::string_view bytes = read_at(offset, length, storage);
  // A short read counts as a failure here, unlike in bytes().
  if (bytes.size() != length) return std::nullopt;
  return bytes;
}

std::optional<std::string_view> ByteSource::view_up_to(std::uint64_t offset, std::size_t length,
                                                       std::string& storage) const {
  // Checked first, since size - offset would wrap. With a size of 100, 20 bytes at 90 become 10.
  if (offset > size) return std::nullopt;
  return view(offset, static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset)),
              storage);
}

std::optional<std::string> ByteSource::read(std::uint64_t offset, std::size_t length) const {
  std::string storage;
  const auto bytes = view(offset, length, storage);
  if (!bytes) return std::nullopt;
  return std::string(*bytes);
}

std::optional<std::string> ByteSource::read_up_to(std::uint64_t offset, std::size_t length) const {
  std::string storage;
  const auto bytes = view_up_to(offset, length, storage);
  if (!bytes) return std::nullopt;
  return std::string(*bytes);
}

ByteSource memory_source(std::string_view whole) { return ByteSource{whole, whole.size(), {}}; }

}  // namespace plimo
