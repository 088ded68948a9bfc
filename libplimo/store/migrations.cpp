#include "store/migrations.hpp"

#include <fmt/format.h>

#include <array>

#include "platform/log.hpp"
#include "store/sqlite.hpp"

namespace plimo {
namespace {

constexpr std::array<std::string_view, 6> MIGRATIONS = {
    R"sql(CREATE TABLE "Informations" (
  "name" TEXT
);
CREATE TABLE "Collections" (
  "id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE,
  "name" TEXT
);
CREATE TABLE "Folders" (
  "id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE,
  "name" TEXT NOT NULL,
  "parent" INTEGER,
  "collection" INTEGER,
  FOREIGN KEY("parent") REFERENCES "Folders"("id"),
  FOREIGN KEY("collection") REFERENCES "Collections"("id")
);
CREATE TABLE "Files" (
  "id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE,
  "name" TEXT NOT NULL,
  "time" INTEGER,
  "location_x" REAL,
  "location_y" REAL,
  "type" INTEGER NOT NULL,
  "parent" INTEGER NOT NULL,
  FOREIGN KEY("parent") REFERENCES "Folders"("id")
);)sql",
    R"sql(ALTER TABLE "Files" ADD COLUMN "res_x" INTEGER;
ALTER TABLE "Files" ADD COLUMN "res_y" INTEGER;
ALTER TABLE "Files" ADD COLUMN "duration" INTEGER;)sql",
    R"sql(ALTER TABLE "Files" RENAME COLUMN "name" TO "filename";
ALTER TABLE "Files" ADD COLUMN "name" TEXT NOT NULL DEFAULT '';)sql",
    // Ratings, colour labels and keywords, in tables of their own: only files that have some take
    // rows. Keywords are held once and linked to their files in the order read. The sidecars of
    // each folder are kept with their sizes and times, by which an update notices a change. A
    // file's rows, and a folder's sidecars, leave with it whatever deletes it.
    R"sql(CREATE TABLE "FileTags" (
  "file" INTEGER NOT NULL PRIMARY KEY,
  "rating" INTEGER,
  "labels" TEXT
);
CREATE TABLE "Keywords" (
  "id" INTEGER NOT NULL PRIMARY KEY,
  "text" TEXT NOT NULL UNIQUE
);
CREATE TABLE "FileKeywords" (
  "keyword" INTEGER NOT NULL,
  "file" INTEGER NOT NULL,
  "position" INTEGER NOT NULL,
  PRIMARY KEY ("keyword", "file")
) WITHOUT ROWID;
CREATE INDEX "FileKeywordsByFile" ON "FileKeywords" ("file", "position");
CREATE TABLE "Sidecars" (
  "folder" INTEGER NOT NULL,
  "name" TEXT NOT NULL,
  "size" INTEGER NOT NULL,
  "time" INTEGER NOT NULL,
  PRIMARY KEY ("folder", "name")
) WITHOUT ROWID;
CREATE TRIGGER "TagsLeaveWithTheirFile" AFTER DELETE ON "Files" BEGIN
  DELETE FROM "FileTags" WHERE "file" = old."id";
  DELETE FROM "FileKeywords" WHERE "file" = old."id";
END;
CREATE TRIGGER "SidecarsLeaveWithTheirFolder" AFTER DELETE ON "Folders" BEGIN
  DELETE FROM "Sidecars" WHERE "folder" = old."id";
END;)sql",
    // What is known of a file's content, valid while its size and modification time (in
    // nanoseconds) are those it was made for: the SHA-256 of its bytes, and the fingerprint of
    // its picture (16 bytes; empty when the picture cannot be decoded). A file's row takes its
    // Contents row with it.
    R"sql(CREATE TABLE "Contents" (
  "file" INTEGER NOT NULL PRIMARY KEY,
  "size" INTEGER NOT NULL,
  "modified" INTEGER NOT NULL,
  "sha256" BLOB,
  "looks" BLOB,
  FOREIGN KEY("file") REFERENCES "Files"("id") ON DELETE CASCADE
);)sql",
    // The files of each folder: the browser counts them folder by folder before its first frame
    // from this index alone (a small fraction of the table's pages), and a folder's files are
    // found without a scan of the table.
    R"sql(CREATE INDEX "FilesByParent" ON "Files" ("parent");)sql",
};

Error migration_error(ErrorCause cause) {
  return Error(ErrorKind::SqliteMigration, std::move(cause));
}

}  // namespace

std::span<const std::string_view> migrations() { return MIGRATIONS; }

Status migrate(sqlite3* db) {
  auto& log = log::database();
  auto version_statement = sql::Statement::prepare(db, "PRAGMA user_version");
  if (!version_statement) return fail(migration_error(version_statement.error().as_cause()));
  if (auto row = version_statement->step_row(); !row) {
    return fail(migration_error(row.error().as_cause()));
  }
  const std::int64_t version = version_statement->int64(0);
  version_statement->reset();
  const auto count = static_cast<std::int64_t>(MIGRATIONS.size());
  SPDLOG_LOGGER_TRACE(&log, "Database version {}, {} migrations", version, count);
  if (version == count) {
    SPDLOG_LOGGER_DEBUG(&log, "no migration to run, db already up to date");
    return {};
  }
  if (version > count || version < 0) {
    return fail(migration_error(ErrorCause::text(fmt::format(
        "Database version {} is not supported: the last known version is {}", version, count))));
  }

  auto transaction = sql::Transaction::begin(db);
  if (!transaction) return fail(migration_error(transaction.error().as_cause()));
  for (auto index = static_cast<std::size_t>(version); index < MIGRATIONS.size(); ++index) {
    const std::string batch(MIGRATIONS[index]);
    SPDLOG_LOGGER_DEBUG(&log, "Running migration {}", index + 1);
    SPDLOG_LOGGER_TRACE(&log, "Running: {}", batch);
    if (auto ok = sql::exec(db, batch); !ok) {
      return fail(migration_error(ErrorCause::wrapping(
          fmt::format("Migration {} failed: {}", index + 1, batch), *ok.error().source())));
    }
  }
  const std::string set_version = fmt::format("PRAGMA user_version = {}", count);
  SPDLOG_LOGGER_TRACE(&log, "Running: {}", set_version);
  if (auto ok = sql::exec(db, set_version); !ok) {
    return fail(migration_error(ok.error().as_cause()));
  }
  if (auto ok = transaction->commit(); !ok) return fail(migration_error(ok.error().as_cause()));
  log.info("Database migrated to version {}", count);
  return {};
}

}  // namespace plimo
