/*
 * Moves tags and sidecar lists between SQLite tables and memory. Reading tags merges two queries
 * sorted by file id in one pass, so a file with only a rating, only labels or only keywords still
 * gets its entry. Writing tags goes through statements compiled once by prepare() and picked by
 * index, with keyword ids remembered from file to file. Sidecars are replaced a folder at a time.
 * No transaction is opened here, so a write of several statements is atomic only inside one the
 * caller holds.
 */
#include "store/tags.hpp"

#include <algorithm>

#include "store/rows.hpp"

namespace plimo::tag_rows {
namespace {

// Labels are few and short: they are kept in one text, a line each.
constexpr char kLabelSeparator = '\n';

// Empty lines are skipped and the last label needs no separator after it: "red\n\nblue" gives
// "red", nothing at 4, then "blue" from 5, where find() returns npos and min() turns that into the
// text's size, 9.
std::vector<std::string> split_labels(std::string_view text) {
  std::vector<std::string> labels;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find(kLabelSeparator, start), text.size());
    if (end > start) labels.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return labels;
}

// Undoes split_labels: a separator goes in front of a label once the text holds something, so
// {"red", "blue"} becomes "red\nblue" with none at the end.
std::string joined_labels(const std::vector<std::string>& labels) {
  std::string text;
  for (const std::string& label : labels) {
    if (!text.empty()) text += kLabelSeparator;
    // A label read holds no line break of its own once trimmed, but one inside stays one label.
    for (const char c : label) text += c == kLabelSeparator ? ' ' : c;
  }
  return text;
}

// Positions in TagWriter's statements_, which prepare() fills in the order of kTexts. The two
// lists have to change together, or a bind would reach the wrong SQL.
enum StatementIndex : std::size_t {
  kDeleteTags,
  kDeleteKeywords,
  kInsertTags,
  kInsertKeyword,
  kKeywordId,
  kLink,
};

}  // namespace

// With tags for files 2 and 5 and keywords for 2 and 3, row 2 opens file 2; row 5 first adds the
// keyword of 2, stores 2, opens 3 for its keyword, then stores 3 and opens 5. Both queries must
// keep their ORDER BY file, or a file could be stored twice with half its tags.
Result<TagIndex> read_tags(sqlite3* db) {
  auto tag_rows =
      sql::Statement::prepare(db, "SELECT file, rating, labels FROM `FileTags` ORDER BY file");
  if (!tag_rows) return fail(tag_rows.error());
  auto keyword_rows = sql::Statement::prepare(
      db,
      "SELECT l.file, k.text FROM `FileKeywords` l JOIN `Keywords` k ON k.id = l.keyword "
      "ORDER BY l.file, l.position");
  if (!keyword_rows) return fail(keyword_rows.error());

  // The two lists, both in order of file, are merged as they are read.
  TagIndex index;
  // The keyword query stays one row ahead: keyword_row is false once its rows have run out.
  auto keyword_row = keyword_rows->step();
  if (!keyword_row) return fail(keyword_row.error());
  // INT64_MIN stands for no file yet, so the first flush stores nothing.
  std::int64_t current = INT64_MIN;
  FileTags tags;
  const auto flush = [&] {
    if (current != INT64_MIN) index.set(current, tags);
    tags = FileTags{};
  };
  // Takes the keywords of every file before `limit`, each file's tags set in turn.
  const auto take_keywords_before = [&](std::int64_t limit) -> Status {
    while (*keyword_row) {
      // SQLite converts a column of another type instead of failing, so the type is tested before
      // the value is used as a file id.
      if (keyword_rows->column_type(0) != SQLITE_INTEGER) {
        return fail(rows::column_error("FileKeywords.file", "not an integer"));
      }
      const std::int64_t file = keyword_rows->int64(0);
      if (file >= limit) break;
      if (file != current) {
        flush();
        current = file;
      }
      if (keyword_rows->column_type(1) == SQLITE_TEXT) {
        tags.keywords.emplace_back(keyword_rows->text(1));
      }
      keyword_row = keyword_rows->step();
      if (!keyword_row) return fail(keyword_row.error());
    }
    return {};
  };
  auto read = tag_rows->for_each_row([&](const sql::Statement& row) -> Status {
    auto file = rows::required_integer(row, 0, "FileTags.file");
    if (!file) return fail(file.error());
    // The limit is exclusive: keywords of this very file wait for the next call, which finds
    // `current` equal to their file and adds them to the same tags.
    if (auto ok = take_keywords_before(*file); !ok) return ok;
    if (*file != current) {
      flush();
      current = *file;
    }
    if (row.column_type(1) == SQLITE_INTEGER) {
      const std::int64_t rating = row.int64(1);
      // The range is tested before narrowing to eight bits, where 261 would turn into 5.
      if (rating >= kRejected && rating <= kMostStars) {
        tags.rating = static_cast<std::int8_t>(rating);
      }
    }
    if (row.column_type(2) == SQLITE_TEXT) tags.labels = split_labels(row.text(2));
    return {};
  });
  if (!read) return fail(read.error());
  // Row ids are below the largest integer, which SQLite never hands out.
  if (auto ok = take_keywords_before(INT64_MAX); !ok) return fail(ok.error());
  // A file is stored when the next one begins, so the last one needs this call.
  flush();
  return index;
}

Result<TagWriter> TagWriter::prepare(sqlite3* db) {
  constexpr std::string_view kTexts[] = {
      "DELETE FROM `FileTags` WHERE file = ?1",
      "DELETE FROM `FileKeywords` WHERE file = ?1",
      "INSERT INTO `FileTags` (file, rating, labels) VALUES (?1, ?2, ?3)",
      "INSERT OR IGNORE INTO `Keywords` (text) VALUES (?1)",
      "SELECT id FROM `Keywords` WHERE text = ?1",
      "INSERT OR IGNORE INTO `FileKeywords` (keyword, file, position) VALUES (?1, ?2, ?3)",
  };
  std::vector<sql::Statement> statements;
  for (const std::string_view text : kTexts) {
    auto statement = sql::Statement::prepare(db, text);
    if (!statement) return fail(statement.error());
    statements.push_back(std::move(*statement));
  }
  return TagWriter(db, std::move(statements));
}

// Looks in the cache first, then inserts the text if it is new and selects its id, which works the
// same for a row that was already there. A cached id holds only while its Keywords row exists, so
// a writer must not be used past a rollback that undoes the insert.
Result<std::int64_t> TagWriter::keyword_id(const std::string& text) {
  if (const auto known = keyword_ids_.find(text); known != keyword_ids_.end()) {
    return known->second;
  }
  if (auto ok = statements_[kInsertKeyword].bind(1, std::string_view(text)).execute(); !ok) {
    return fail(ok.error());
  }
  sql::Statement& select = statements_[kKeywordId];
  select.bind(1, std::string_view(text));
  if (auto ok = select.step_row(); !ok) return fail(ok.error());
  const std::int64_t id = select.int64(0);
  // The id is read before the reset, which ends the row and readies the statement for the next
  // keyword.
  select.reset();
  keyword_ids_.emplace(text, id);
  return id;
}

// Replaced clears the file's tags and keyword links first; the texts in Keywords stay, as other
// files may share them.
Status TagWriter::write(std::int64_t file, const FileTags& tags, Rows rows) {
  if (rows == Rows::Replaced) {
    for (const StatementIndex index : {kDeleteTags, kDeleteKeywords}) {
      if (auto ok = statements_[index].bind(1, file).execute(); !ok) return fail(ok.error());
    }
  }
  // A file with keywords alone gets no row here; read_tags finds it through FileKeywords. A rating
  // of 0 is still a rating, since the optional holds a value.
  if (tags.rating || !tags.labels.empty()) {
    sql::Statement& insert = statements_[kInsertTags];
    insert.bind(1, file);
    insert.bind(2, tags.rating ? std::optional<std::int64_t>(*tags.rating) : std::nullopt);
    if (tags.labels.empty()) {
      insert.bind_null(3);
    } else {
      insert.bind(3, std::string_view(joined_labels(tags.labels)));
    }
    if (auto ok = insert.execute(); !ok) return fail(ok.error());
  }
  // Positions keep the order of the list for read_tags. A link that OR IGNORE drops leaves a gap,
  // which does not disturb the sorting.
  std::int64_t position = 0;
  for (const std::string& keyword : tags.keywords) {
    auto id = keyword_id(keyword);
    if (!id) return fail(id.error());
    auto linked = statements_[kLink].bind(1, *id).bind(2, file).bind(3, position++).execute();
    if (!linked) return fail(linked.error());
  }
  return {};
}

Result<SidecarRecords> read_sidecar_records(sqlite3* db) {
  auto query = sql::Statement::prepare(
      db, "SELECT folder, name, size, time FROM `Sidecars` ORDER BY folder, name");
  if (!query) return fail(query.error());
  SidecarRecords records;
  auto read = query->for_each_row([&records](const sql::Statement& row) -> Status {
    auto folder = rows::required_integer(row, 0, "Sidecars.folder");
    auto name = rows::required_text(row, 1, "Sidecars.name");
    auto size = rows::required_integer(row, 2, "Sidecars.size");
    auto time = rows::required_integer(row, 3, "Sidecars.time");
    // The four columns are examined in turn and the first error, in column order, ends the read.
    for (const Error* error : {folder ? nullptr : &folder.error(), name ? nullptr : &name.error(),
                               size ? nullptr : &size.error(), time ? nullptr : &time.error()}) {
      if (error != nullptr) return fail(*error);
    }
    records[*folder].push_back(tags::SidecarFile{std::string(*name), *size, *time});
    return {};
  });
  if (!read) return fail(read.error());
  return records;
}

Status write_sidecar_records(sqlite3* db, std::int64_t folder,
                             const std::vector<tags::SidecarFile>& sidecars) {
  // Deleting first also drops the records of sidecars that are gone; for an empty list that is the
  // whole job.
  auto remove = sql::Statement::prepare(db, "DELETE FROM `Sidecars` WHERE folder = ?1");
  if (!remove) return fail(remove.error());
  if (auto ok = remove->bind(1, folder).execute(); !ok) return fail(ok.error());
  if (sidecars.empty()) return {};
  auto insert = sql::Statement::prepare(
      db, "INSERT OR REPLACE INTO `Sidecars` (folder, name, size, time) VALUES (?1, ?2, ?3, ?4)");
  if (!insert) return fail(insert.error());
  for (const tags::SidecarFile& sidecar : sidecars) {
    insert->bind(1, folder).bind(2, std::string_view(sidecar.name));
    insert->bind(3, sidecar.size).bind(4, sidecar.time);
    if (auto ok = insert->execute(); !ok) return fail(ok.error());
  }
  return {};
}

}  // namespace plimo::tag_rows
