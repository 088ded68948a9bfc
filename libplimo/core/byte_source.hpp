#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "model/time.hpp"
#include "platform/regular_file.hpp"

namespace plimo::media {

// The bytes of one file as the container readers see them: its head, read once, and a way to
// read what lies past it where it lies. Readers are pure functions over this, so they run the
// same on a file, on memory in the tests and on a fuzzer's input.
struct ByteSource {
  // The first bytes of the file (all of it when it is short).
  std::string_view head;
  // The size of the whole file, at least head.size().
  std::uint64_t size = 0;
  // Reads up to `length` bytes at `offset` past the head, into `storage` or as a view of bytes
  // the source holds; fewer at the end of the file, none on a read error. Empty when the head
  // is the whole file.
  std::function<std::string_view(std::uint64_t offset, std::size_t length, std::string& storage)>
      read_at;

  // `length` bytes at `offset`: a view into the head when they lie in it, else read through
  // read_at (into `storage`); none past the end of the file or when the read fails. The caller
  // bounds `length`.
  [[nodiscard]] std::optional<std::string_view> view(std::uint64_t offset, std::size_t length,
                                                     std::string& storage) const;

  // Like view(), but as many bytes as the file holds from `offset`, up to `length`.
  [[nodiscard]] std::optional<std::string_view> view_up_to(std::uint64_t offset, std::size_t length,
                                                           std::string& storage) const;

  // Copies of the same, for small reads.
  [[nodiscard]] std::optional<std::string> read(std::uint64_t offset, std::size_t length) const;
  [[nodiscard]] std::optional<std::string> read_up_to(std::uint64_t offset,
                                                      std::size_t length) const;
};

// A source over bytes in memory, the whole file.
[[nodiscard]] ByteSource memory_source(std::string_view whole);

// A source over a file opened for reading: its head, and reads where the rest lies. Valid as long
// as `file` lives.
[[nodiscard]] ByteSource file_source(const FileHead& file);

// A duration given in `units` per second, rounded to the nearest millisecond; none when it is
// zero, negative or longer than ten years (damage, which would overflow in nanoseconds).
[[nodiscard]] inline std::optional<Duration> whole_milliseconds(double count, double units) {
  const double milliseconds = std::round(count * 1000.0 / units);
  if (!(milliseconds > 0 && milliseconds < 3.2e11)) return std::nullopt;
  return std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds));
}

}  // namespace plimo::media
