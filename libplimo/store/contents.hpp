#pragma once

// What the catalogue keeps of a file's content, in the Contents table: its SHA-256 and its
// picture's fingerprint, each valid while the file keeps the size and modification time it was
// made for.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "media/pictures/fingerprint.hpp"
#include "platform/file_hash.hpp"

struct sqlite3;

namespace plimo {

// A fingerprint as its 16 stored bytes, and back; the bytes of anything but 16 bytes give none.
[[nodiscard]] std::vector<std::uint8_t> looks_bytes(const pictures::Fingerprint& fingerprint);
[[nodiscard]] std::optional<pictures::Fingerprint> looks_from_bytes(
    std::span<const std::uint8_t> bytes);

// A digest learnt of a file.
struct LearntDigest {
  std::int64_t file = 0;
  FileState state;
  Sha256 digest{};
};

// A fingerprint learnt of a picture; none when it cannot be decoded, which is kept too, so that
// it is not decoded again until it changes.
struct LearntLooks {
  std::int64_t file = 0;
  FileState state;
  std::optional<pictures::Fingerprint> looks;
};

// The state a file was found in, with nothing learnt of its content: what a later search takes
// its size from without examining it.
struct LearntState {
  std::int64_t file = 0;
  FileState state;
};

// Stores what was learnt, in one transaction. A row made for another state of the file loses
// what it held of that state; a file whose row is gone meanwhile is passed over.
[[nodiscard]] Status store_digests(sqlite3* db, std::span<const LearntDigest> learnt);
[[nodiscard]] Status store_looks(sqlite3* db, std::span<const LearntLooks> learnt);
[[nodiscard]] Status store_states(sqlite3* db, std::span<const LearntState> learnt);

}  // namespace plimo
