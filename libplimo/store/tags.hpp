#pragma once

// The ratings, labels and keywords of the catalogue's files, and the sidecars of its folders, in
// their tables (FileTags, Keywords, FileKeywords, Sidecars). Only the store uses them.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "media/tags/photo_tags.hpp"
#include "model/tags.hpp"
#include "store/sqlite.hpp"

namespace plimo::tag_rows {

// Reads the tags of every file that has some. A rating outside -1 to 5 (a catalogue edited by
// hand) is read as none.
[[nodiscard]] Result<TagIndex> read_tags(sqlite3* db);

// Writes the tags of files, with statements prepared once.
class TagWriter {
 public:
  [[nodiscard]] static Result<TagWriter> prepare(sqlite3* db);

  // Whether the file had rows before: a file just inserted has none to delete.
  enum class Rows : std::uint8_t { Fresh, Replaced };

  // Sets the tags of a file, replacing those it had.
  [[nodiscard]] Status write(std::int64_t file, const FileTags& tags, Rows rows = Rows::Replaced);

 private:
  TagWriter(sqlite3* db, std::vector<sql::Statement> statements)
      : db_(db), statements_(std::move(statements)) {}

  Result<std::int64_t> keyword_id(const std::string& text);

  sqlite3* db_;
  std::vector<sql::Statement> statements_;
  std::unordered_map<std::string, std::int64_t> keyword_ids_;
};

// The sidecars recorded per folder row id, each list in order of name.
using SidecarRecords = std::unordered_map<std::int64_t, std::vector<tags::SidecarFile>>;

[[nodiscard]] Result<SidecarRecords> read_sidecar_records(sqlite3* db);

// Records the sidecars of a folder, replacing those recorded.
[[nodiscard]] Status write_sidecar_records(sqlite3* db, std::int64_t folder,
                                           const std::vector<tags::SidecarFile>& sidecars);

}  // namespace plimo::tag_rows
