/*
 * Serves byte ranges from a prefix held in memory, and through a callback when a range reaches
 * past that prefix.
 */
#include "media/byte_source.hpp"

namespace plimo::media {

std::optional<std::string> ByteSource::read(std::uint64_t offset, std::size_t length) const {
  // Testing the offset first keeps the subtraction from wrapping, as offset + length could: with
  // size 10 and offset 8, length 3 fails because only 2 bytes remain.
  if (offset > size || length > size - offset) return std::nullopt;
  if (offset <= head.size() && length <= head.size() - offset) {
    return std::string(head.substr(static_cast<std::size_t>(offset), length));
  }
  if (!read_at) return std::nullopt;
  std::string bytes(length, '\0');
  if (!read_at(offset, std::span<char>(bytes.data(), bytes.size()))) return std::nullopt;
  return bytes;
}

std::optional<std::string> ByteSource::read_up_to(std::uint64_t offset, std::size_t length) const {
  if (offset > size) return std::nullopt;
  // With size 10 and offset 8, a length of 5 becomes 2.
  return read(offset, static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset)));
}

ByteSource memory_source(std::string_view whole) { return ByteSource{whole, whole.size(), {}}; }

ByteSource file_source(const FileHead& file) {
  // The callback keeps a reference, so the FileHead must outlive the returned source.
  return ByteSource{file.head(), file.size(), [&file](std::uint64_t offset, std::span<char> into) {
                      std::string storage;
                      const std::string_view bytes = file.bytes(offset, into.size(), storage);
                      if (bytes.size() != into.size()) return false;
                      bytes.copy(into.data(), into.size());
                      return true;
                    }};
}

}  // namespace plimo::media
