#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "core/byte_source.hpp"
#include "core/error.hpp"
#include "platform/handle.hpp"

namespace plimo {

// The largest file read whole into memory; anything longer is damage or not a media file.
inline constexpr std::uint64_t kMaxWholeFileSize = std::uint64_t{512} << 20U;

// A regular file opened for reading, with its size when it was opened.
struct RegularFile {
  Descriptor descriptor;
  std::uint64_t size = 0;
};

// Opens a regular file without blocking, so a FIFO without a writer cannot hold the caller up;
// anything but a regular file (FIFO, device, socket, directory) is refused before it is opened,
// as is a file longer than `max_size`. Failures are Io errors naming the path.
[[nodiscard]] Result<RegularFile> open_regular_file(const std::filesystem::path& path,
                                                    std::uint64_t max_size);

// The whole content of a regular file. The file is opened without blocking, so a FIFO without a
// writer cannot hold the caller up, and anything but a regular file (FIFO, device, socket,
// directory) is refused before it is opened, as is a file longer than `max_size`. Failures are
// Io errors naming the path.
[[nodiscard]] Result<std::vector<char>> read_regular_file(
    const std::filesystem::path& path, std::uint64_t max_size = kMaxWholeFileSize);

// The first `length` bytes of a regular file (fewer when it is shorter), with the same checks.
[[nodiscard]] Result<std::vector<char>> read_regular_file_head(const std::filesystem::path& path,
                                                               std::size_t length);

// How many leading bytes of a media file are read at once: the segments of a camera JPEG before
// its picture data (12 KiB on the median, 38 KiB at most in our benchmark corpus), the header of
// a HEIF or of most movies written for streaming lie within them. Readers that need more grow
// the head, or read what they need where it lies.
inline constexpr std::size_t kHeadLength = 64 * 1024;

// A file opened for reading, with its status and its first bytes in memory. Every reader of the
// file works on these bytes and reads what lies beyond them where it lies (pread), so a file is
// opened once, read from its start once, and never seeked; no library maps it. Bytes that the
// file no longer holds when they are read (it shrank) are simply not there: reads come back
// shorter. Not copyable; one thread at a time.
class FileHead {
 public:
  // Takes the status of `path`, symbolic links followed, opens it without blocking (a FIFO
  // without writer cannot hold the caller up) and reads its first `length` bytes. Anything but a
  // regular file (FIFO, socket, device) is neither opened nor read: its head is empty. Fails
  // with Io naming the path when the file cannot be opened or read, or is a directory.
  [[nodiscard]] static Result<FileHead> open(const std::filesystem::path& path,
                                             std::size_t length = kHeadLength);

  // The bytes of a file already in memory (fuzzing, tests): a head that is the whole file.
  [[nodiscard]] static FileHead of_bytes(std::string_view bytes);

  FileHead(FileHead&&) noexcept = default;
  FileHead& operator=(FileHead&&) noexcept = default;

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

  [[nodiscard]] bool regular() const noexcept { return S_ISREG(status_.stx_mode); }

  // The size the file had when it was opened.
  [[nodiscard]] std::uint64_t size() const noexcept { return status_.stx_size; }

  // Its status: type, size, modification and (where the file system keeps it) birth time.
  [[nodiscard]] const struct statx& status() const noexcept { return status_; }

  // The first bytes, as many as were asked for or as the file holds.
  [[nodiscard]] std::string_view head() const noexcept { return {data_.get(), length_}; }

  // Whether the head holds the whole file.
  [[nodiscard]] bool whole() const noexcept { return length_ >= size(); }

  // Grows the head to the first `length` bytes of the file (fewer when it is shorter), with one
  // read of what is missing, and returns it.
  std::string_view extend(std::size_t length);

  // Up to `length` bytes at `offset`: a view into the head when they lie within it, else copied
  // from the head as far as it reaches and read past it into `storage`. Shorter at the end of the
  // file and on a read error.
  [[nodiscard]] std::string_view bytes(std::uint64_t offset, std::size_t length,
                                       std::string& storage) const;

 private:
  FileHead() = default;

  // Reads up to `length` bytes at `offset` into `into`; how many were read.
  std::size_t read_at(std::uint64_t offset, char* into, std::size_t length) const;

  std::filesystem::path path_;
  Descriptor descriptor_{-1};

  struct statx status_ {};

  std::unique_ptr<char[]> data_;
  std::size_t length_ = 0;
  std::size_t capacity_ = 0;
};

// A byte source over a file opened for reading: its head, and reads where the rest lies. Valid as
// long as `file` lives and its head does not grow (extend() may move it).
[[nodiscard]] ByteSource file_source(const FileHead& file);

}  // namespace plimo
