#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/byte_source.hpp"

namespace plimo::containers {

// How many leading bytes the readers of streams described only in their packets look at, at
// most.
inline constexpr std::size_t kStreamProbe = 256 * 1024;

// The steps in which they read them: the head a file is opened with, which holds the start of
// nearly every stream, then kStreamProbe bytes.
inline constexpr std::size_t kHeadSteps[] = {64 * 1024, kStreamProbe};

// Where the steps of read_head() keep what they read past the source's head.
using HeadStorage = std::array<std::string, std::size(kHeadSteps)>;

// Reads the start of a stream with `read_start(bytes)`, from the file's first bytes in growing
// steps until what it returns says it has all it looks for (its `complete()`), or from the
// first kStreamProbe bytes. Also returns the bytes it was read from; none when not even the
// first step could be read.
template <class ReadStart>
auto read_head(const ByteSource& source, HeadStorage& storage, ReadStart&& read_start)
    -> std::optional<std::pair<std::string_view, decltype(read_start(std::string_view()))>> {
  std::optional<std::pair<std::string_view, decltype(read_start(std::string_view()))>> read;
  for (std::size_t step = 0; step < std::size(kHeadSteps); ++step) {
    if (read && read->first.size() == source.size) break;
    const auto head = source.view_up_to(0, kHeadSteps[step], storage[step]);
    if (!head) break;
    read.emplace(*head, read_start(*head));
    if (read->second.complete()) break;
  }
  return read;
}

}  // namespace plimo::containers
