#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace plimo {

// The bytes of one file as the readers see them: its head, read once, and a way to read what lies
// past it where it lies. Readers are pure functions over this, so they run the same on a file
// (file_source, beside FileHead), on memory in the tests and on a fuzzer's input.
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

  // Up to `length` bytes at `offset`: a view into the head when they lie in it, else read through
  // read_at (into `storage`); fewer at the end of the file, and on a read error.
  [[nodiscard]] std::string_view bytes(std::uint64_t offset, std::size_t length,
                                       std::string& storage) const;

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

}  // namespace plimo
