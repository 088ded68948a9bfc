#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace plimo {

// The SHA-256 of a file's bytes.
using Sha256 = std::array<std::uint8_t, 32>;

// A regular file's state: its size and its modification time in nanoseconds since 1970.
struct FileState {
  std::uint64_t size = 0;
  std::int64_t modified = 0;

  friend bool operator==(const FileState&, const FileState&) = default;
};

// The state of the regular file at `path`; Io when it cannot be examined or is no regular file
// (a directory, a device, a FIFO in a file's place).
[[nodiscard]] Result<FileState> regular_file_state(const std::string& path);

// The same for the file `name` of the directory open as `directory` (a descriptor of O_PATH is
// enough), which spares the system a walk down the whole path; errors name the file as
// `folder`/`name`.
[[nodiscard]] Result<FileState> regular_file_state_at(int directory, const char* name,
                                                      std::string_view folder);

struct HashedFile {
  Sha256 digest{};
  FileState state;  // the state the digest was made for
};

// Reads the regular file at `path` through a bounded buffer and gives the SHA-256 of its bytes
// with the state it had. Io when it cannot be read, is no regular file, or changed while it was
// read (its size or time moved, or it ended early).
[[nodiscard]] Result<HashedFile> hash_file(const std::string& path);

}  // namespace plimo
