#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/byte_source.hpp"

namespace plimo::fuzz {

// A source over the bytes of an input whose head is the first half of them at most, as a file's
// head is its first bytes, so the readers' reads past the head are fuzzed too. Valid as long as
// the bytes live.
[[nodiscard]] inline ByteSource split_source(std::string_view bytes) {
  ByteSource source = memory_source(bytes);
  source.head = bytes.substr(0, bytes.size() / 2);
  source.read_at = [bytes](std::uint64_t offset, std::size_t length, std::string&) {
    return offset > bytes.size() ? std::string_view() : bytes.substr(offset, length);
  };
  return source;
}

}  // namespace plimo::fuzz
