#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/byte_source.hpp"
#include "core/bytes.hpp"

namespace plimo::containers {

// Boxes of ISO base media files (MP4, QuickTime, HEIF): a 32-bit size (1: a 64-bit size follows;
// 0: up to the end), a four-letter type, then the content.
struct Box {
  Bytes type;
  Bytes content;
};

// The most boxes visited side by side in one box; files hold a few dozen, a long run of tiny
// boxes is damage made to hold a reader up.
inline constexpr int kMaxSiblingBoxes = 65536;

// Hands the boxes of `data` to `visit` one after another, until one does not fit, `visit`
// returns false, or kMaxSiblingBoxes were visited. Never descends: a reader goes into the few
// boxes it needs by name, so nesting, however deep, costs nothing. Returns where the walk
// stopped: the end of the last box handed over, which is data.size() when the boxes fill it.
template <class Visit>
std::size_t for_each_box(Bytes data, Visit&& visit) {
  std::size_t at = 0;
  for (int count = 0; count < kMaxSiblingBoxes && data.size() - at >= 8; ++count) {
    std::uint64_t size = big_endian(data, at, 4);
    std::size_t header = 8;
    if (size == 1) {
      if (data.size() - at < 16) return at;
      size = big_endian(data, at + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = data.size() - at;
    }
    if (size < header || size > data.size() - at) return at;
    const bool go_on = visit(Box{data.substr(at + 4, 4), data.substr(at + header, size - header)});
    at += size;
    if (!go_on) return at;
  }
  return at;
}

// The content of the first box of a type in `data`.
[[nodiscard]] inline std::optional<Bytes> child(Bytes data, Bytes type) {
  std::optional<Bytes> found;
  for_each_box(data, [&](const Box& box) {
    if (box.type == type) found = box.content;
    return !found.has_value();
  });
  return found;
}

// A box among the top-level boxes of a file, as its header says, read where it lies.
struct TopLevelBox {
  Bytes type;
  std::uint64_t offset = 0;       // where the box starts
  std::uint64_t header_size = 0;  // 8, or 16 with a 64-bit size
  std::uint64_t size = 0;         // its header included
  bool whole = false;             // whether it ends within the file
  // The first bytes of the box (up to 32): its header, and for a "uuid" box its user type.
  Bytes start;
};

// How a walk of the top-level boxes ended.
enum class TopLevelEnd : std::uint8_t {
  Walked,        // at the end of the file, or after as many boxes as the walk visits
  Stopped,       // `visit` returned false
  HeaderUnread,  // a box header could not be read
  SizeUnread,    // a 64-bit size could not be read
  Undersized,    // a box smaller than its own header
  PastTheEnd,    // a box running past the end of the file, handed to `visit` all the same
};

// Hands the top-level boxes of `source` to `visit` one after another, each header read where it
// lies, up to `max_boxes` of them (files hold a handful; a long run of them is damage); the
// content of none is read.
template <class Visit>
TopLevelEnd for_each_top_level_box(const ByteSource& source, int max_boxes, Visit&& visit) {
  std::string storage;
  std::uint64_t at = 0;
  for (int boxes = 0; boxes < max_boxes && source.size - at >= 8; ++boxes) {
    const Bytes header = source.bytes(at, 32, storage);
    if (header.size() < 8) return TopLevelEnd::HeaderUnread;
    TopLevelBox box{header.substr(4, 4), at, 8, big_endian(header, 0, 4), false, header};
    if (box.size == 1) {
      if (header.size() < 16) return TopLevelEnd::SizeUnread;
      box.size = big_endian(header, 8, 8);
      box.header_size = 16;
    } else if (box.size == 0) {
      box.size = source.size - at;
    }
    if (box.size < box.header_size) return TopLevelEnd::Undersized;
    box.whole = box.size <= source.size - at;
    if (!visit(box)) return TopLevelEnd::Stopped;
    if (!box.whole) return TopLevelEnd::PastTheEnd;
    at += box.size;
  }
  return TopLevelEnd::Walked;
}

}  // namespace plimo::containers
