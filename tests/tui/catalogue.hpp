/*
 * Gives the terminal interface's tests their fixtures: a real database in a temporary directory,
 * files added straight to a folder's tree, previewers with a chosen picture loader, and a way to
 * read a drawn buffer back as text. A test first builds the catalogue, then fills a root folder
 * and hands the database to the app. What the app draws goes through the row reader, and the
 * result is compared line by line with the expected screen.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "buffer.hpp"
#include "store/database.hpp"
#include "support/support.hpp"
#include "tui/utils.hpp"

namespace plimo::cli::tui::test {

// A catalogue on disk with empty collections whose trees the tests fill in memory.
class Catalogue {
 public:
  // Each name serves twice, as the collection's name and as its folder: "one" is added with the
  // folder "one" under the temporary directory. The database's directories are made before the
  // database is created in them.
  explicit Catalogue(const std::vector<std::string>& names) {
    const CatalogueLocation location{dir_ / "data/collections.db3", dir_ / "cache/thumbnails"};
    EXPECT_TRUE(create_dirs(location));
    auto created = Database::create(location, "Test");
    EXPECT_TRUE(created);
    database_.emplace(std::move(*created));
    for (const std::string& name : names) {
      std::filesystem::create_directories(dir_ / name);
      EXPECT_TRUE(database_->add_collection(name, dir_ / name));
    }
  }

  [[nodiscard]] Database& database() { return *database_; }

  [[nodiscard]] Folder& root(std::size_t index) {
    return database_->collections_mut()[index].folder;
  }

  // Repeats the two paths given to Database::create in the constructor, so both places must change
  // together.
  [[nodiscard]] CatalogueLocation location() const {
    return {dir_ / "data/collections.db3", dir_ / "cache/thumbnails"};
  }

  // The canonical folder of the catalogue, which the tests write as "<dir>".
  [[nodiscard]] std::string dir() const { return std::filesystem::canonical(dir_.path()).native(); }

 private:
  plimo::test::TempDir dir_;
  // Empty until the constructor has a database to move in. Declared after dir_, it is destroyed
  // first, while the directory object still exists.
  std::optional<Database> database_;
};

// Tests fill this with designated initialisers, which must follow the declaration order, so
// reordering the fields can break callers.
struct FileFields {
  std::string name;                      // the file name within its folder
  std::int64_t seconds = 1'625'392'800;  // 2021-07-04 10:00:00
  Type typ = Type::Image;
  std::optional<Point> position = std::nullopt;
  std::optional<Resolution> resolution = std::nullopt;
  std::optional<Duration> duration = std::nullopt;
  std::optional<std::string> thumbnail = std::nullopt;
};

inline File& add_file(Folder& folder, const FileFields& fields) {
  file::Datas datas;
  datas.filename = fields.name;
  // Cuts at the last dot: "f007.jpg" gives "f007" and "a.b.jpg" gives "a.b". Without a dot, rfind
  // returns npos and the whole name is kept.
  datas.name = fields.name.substr(0, fields.name.rfind('.'));
  datas.time = clamp_date_time(fields.seconds);
  datas.typ = fields.typ;
  datas.position = fields.position;
  datas.resolution = fields.resolution;
  datas.duration = fields.duration;
  // The first branch names the optional type because a bare path and std::nullopt have no common
  // type for the conditional.
  return folder.add_file(std::move(datas), fields.thumbnail
                                               ? std::optional<Utf8Path>(*fields.thumbnail)
                                               : std::nullopt);
}

// The half-block printer, made once.
inline const term::ImagePrinter* symbols_printer() {
  // The static lives until the program ends, so the pointer handed out stays valid across tests;
  // it is null if the printer could not be made.
  static const auto printer = term::ImagePrinter::with_protocol(term::GraphicsProtocol::Symbols);
  return printer ? &*printer : nullptr;
}

// A previewer with a given loader, half blocks and 10 x 20-pixel cells.
inline Previewer previewer_with(PictureLoader loader) {
  return Previewer{std::move(loader),
                   []() -> term::Result<const term::ImagePrinter*> { return symbols_printer(); },
                   [] {
                     return term::CellSize{10, 20};
                   }};
}

// A previewer that never gets a picture.
inline Previewer no_pictures() {
  return previewer_with([](const Utf8Path&, std::optional<PixelSize>) -> PictureResult {
    return tl::unexpected(std::string("no pictures here"));
  });
}

// The quotes make trailing spaces visible in a failure message.
inline std::string quoted(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  \"" + line + "\"\n";
  return text;
}

// Rows of a buffer, within a rectangle, with a text replaced (the temporary folder).
inline std::vector<std::string> rows(const term::Buffer& buffer, term::Rect area,
                                     const std::string& from = "", const std::string& to = "") {
  // The part keeps the source's coordinates, so the same x and y address both buffers; the right
  // and bottom edges are exclusive.
  term::Buffer part(area);
  for (std::uint16_t y = area.top(); y < area.bottom(); ++y) {
    for (std::uint16_t x = area.left(); x < area.right(); ++x) part.at(x, y) = buffer.at(x, y);
  }
  std::vector<std::string> lines = part.lines();
  if (!from.empty()) {
    for (std::string& line : lines) {
      // The search resumes after the inserted text, so a replacement that contains the searched
      // text cannot loop: "a" to "aa" turns "a" into "aa" and continues at 2. Cropping came first,
      // so a text cut by the area's edge is not matched.
      for (std::size_t at = line.find(from); at != std::string::npos; at = line.find(from, at)) {
        line.replace(at, from.size(), to);
        at += to.size();
      }
    }
  }
  return lines;
}

// Used inside EXPECT_TRUE, this prints both screens whole when the number, order or content of the
// lines differs.
inline ::testing::AssertionResult lines_are(const std::vector<std::string>& actual,
                                            const std::vector<std::string>& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\nexpected:\n"
                                       << quoted(expected) << "actual:\n"
                                       << quoted(actual);
}

}  // namespace plimo::cli::tui::test
