#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "model/path.hpp"
#include "model/progress.hpp"
#include "model/time.hpp"
#include "model/type.hpp"
#include "store/database.hpp"
#include "store/find.hpp"

struct sqlite3;

namespace plimo {

// What makes two files duplicates.
enum class Likeness : std::uint8_t {
  Exact,    // the same bytes
  Similar,  // pictures that look the same (see pictures::looks_distance)
};

// One file of a group of duplicates.
struct DuplicateFile {
  std::int64_t id = 0;  // the Files row
  Utf8Path path;
  std::size_t collection = 0;  // its position in the catalogue's collections
  std::uint64_t size = 0;      // in bytes
  DateTime time{};
  std::optional<Resolution> resolution;
  int distance = 0;  // how far it looks from the group's first file (Similar groups)
};

// Files that are duplicates of each other, the one to keep first: the most pixels, then the
// earliest time, then the shortest path (then the path's bytes).
struct DuplicateGroup {
  Likeness kind = Likeness::Exact;
  std::vector<DuplicateFile> files;
};

// Finds the duplicates among a catalogue's files from its rows, without building its tree, and
// keeps what it learns: the content hash and picture fingerprint of a file are stored with the
// size and modification time they were made for, and made again only when those change. Files
// are only ever read, never moved, changed or deleted.
//
// Exact groups: files of equal size only are read, and those whose SHA-256 digests are equal
// are duplicates; an empty file is no one's duplicate. Similar groups: the pictures (images and
// panoramas, raw photos through their preview) whose fingerprints lie within
// pictures::kSimilarDistance of another of the group; a picture without a stored fingerprint is
// decoded at a reduced scale. Pairs are looked for through an index, never by comparing every
// pair.
class DuplicateFinder {
 public:
  // Opens the catalogue at `location`; fails with DatabaseNotExist when there is none.
  [[nodiscard]] static Result<DuplicateFinder> open(const CatalogueLocation& location);

  DuplicateFinder(DuplicateFinder&&) noexcept;
  DuplicateFinder& operator=(DuplicateFinder&&) noexcept;
  ~DuplicateFinder();

  // The collections in catalogue order.
  [[nodiscard]] const std::vector<CatalogueCollection>& collections() const noexcept {
    return collections_;
  }

  // The first collection, in catalogue order, named exactly `name`.
  [[nodiscard]] std::optional<std::int64_t> collection_id(std::string_view name) const;

  // The groups of duplicates among the files of `collections` (ids; none means every
  // collection), ordered by the path of their first file. A file that cannot be read is logged
  // and left out; what is stored of it stays. Progress: a counted stage while files are read.
  [[nodiscard]] Result<std::vector<DuplicateGroup>> find(
      const std::vector<std::int64_t>& collections, Likeness likeness,
      const ProgressCallback& callback);

 private:
  struct State;

  DuplicateFinder(std::unique_ptr<State> state, std::vector<CatalogueCollection> collections);

  std::unique_ptr<State> state_;
  std::vector<CatalogueCollection> collections_;
};

}  // namespace plimo
