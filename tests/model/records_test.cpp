#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "model/file.hpp"
#include "model/folder.hpp"
#include "model/thumbnail_name.hpp"
#include "model/type.hpp"

namespace plimo {
namespace {

TEST(ResolutionTest, RatioAndDisplay) {
  struct Case {
    Resolution resolution;
    Resolution::Ratio ratio;
    const char* text;
  };

  const Case cases[] = {
      {{1920, 1080}, {16, 9}, "1920×1080 (2.1MP) with ratio 16/9"},
      {{1366, 768}, {16, 9}, "1366×768 (1.0MP) with ratio 16/9"},      // 683/384 snaps
      {{1920, 1088}, {30, 17}, "1920×1088 (2.1MP) with ratio 30/17"},  // 0.013 away: stays
      {{4000, 3000}, {4, 3}, "4000×3000 (12.0MP) with ratio 4/3"},
      {{6000, 4000}, {3, 2}, "6000×4000 (24.0MP) with ratio 3/2"},
      {{1080, 1920}, {9, 16}, "1080×1920 (2.1MP) with ratio 9/16"},
      {{500, 500}, {1, 1}, "500×500 (0.2MP) with ratio 1"},
      {{0, 500}, {0, 1}, "0×500 (0.0MP) with ratio 0"},
      {{1000, 2000}, {1, 2}, "1000×2000 (2.0MP) with ratio 1/2"},
      {{2000, 3000}, {2, 3}, "2000×3000 (6.0MP) with ratio 2/3"},
      {{-1920, 1080}, {-16, 9}, "-1920×1080 (-2.1MP) with ratio -16/9"},
      {{1500, 1500}, {1, 1}, "1500×1500 (2.2MP) with ratio 1"},        // 2.25: tie goes to even
      {{1500, 1700}, {15, 17}, "1500×1700 (2.5MP) with ratio 15/17"},  // 2.55 in binary is below
      {{640, 0}, {0, 1}, "640×0 (0.0MP) with ratio 0"},                // no height: no ratio
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.resolution.ratio(), c.ratio);
    EXPECT_EQ(c.resolution.to_string(), c.text);
  }
}

TEST(TypeTest, ParseDisplayAndDebug) {
  const std::pair<const char*, std::optional<Type>> cases[] = {
      {"IMAGE", Type::Image},
      {"i", Type::Image},
      {"Video", Type::Video},
      {"v", Type::Video},
      {"P", Type::PanoramicImage},
      {"panoramic", Type::PanoramicImage},
      {"gPx", Type::Gpx},
      {"G", Type::Gpx},
      {"Pano", std::nullopt},
      {"images", std::nullopt},
      {" image", std::nullopt},
      {"", std::nullopt},
      {"panoramicimage", std::nullopt},
      {"\xC4\xB0mage", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_type(text), expected);
  }
  EXPECT_EQ(display_text(Type::PanoramicImage), "Panoramic");
  std::ostringstream debug;
  debug << Type::PanoramicImage;
  EXPECT_EQ(debug.str(), "PanoramicImage");
  EXPECT_EQ(type_from_code(3), Type::Gpx);
  EXPECT_EQ(type_from_code(4), std::nullopt);
  EXPECT_EQ(type_from_code(-1), std::nullopt);
}

File make_file(std::string_view path, std::int64_t seconds) {
  file::Datas datas;
  datas.filename = path;
  datas.time = clamp_date_time(seconds);
  return File(std::move(datas), std::nullopt);
}

TEST(FileTest, OrderByTimeThenPathComponents) {
  EXPECT_LT(make_file("/z/b.jpg", 1), make_file("/a/a.jpg", 2));
  EXPECT_LT(make_file("/a/B.jpg", 1), make_file("/a/a.jpg", 1));      // capitals first
  EXPECT_LT(make_file("/a/b/c.jpg", 1), make_file("/a/b-c.jpg", 1));  // component-wise
  EXPECT_LT(make_file("/a", 1), make_file("/a/b", 1));
  EXPECT_NE(make_file("/a.jpg", 1), make_file("/a.jpg", 2));
  EXPECT_EQ(make_file("/a.jpg", 1), make_file("/a.jpg", 1));
}

// A file's path held as its folder's shared text and its name gives back the text it was made
// from, its parts and its order exactly as the whole text would.
TEST(FilePathTest, SplitPathReadsAsTheWholeText) {
  const std::string_view texts[] = {"/a/b/c.jpg",
                                    "/c.jpg",
                                    "c.jpg",
                                    "/a//b.jpg",
                                    "/a/b/",
                                    "",
                                    "/",
                                    "/a/b",
                                    "/a/b-c.jpg",
                                    "/a/b/c/d",
                                    "/a/IMG_000001.jpg",   // the longest name held in place
                                    "/a/IMG_000001.jpeg",  // the shortest held outside
                                    "/a/PXL_20230101_123456789.jpg"};
  for (const std::string_view text : texts) {
    const FilePath split(text);
    const Utf8Path whole(text);
    EXPECT_EQ(split.native(), text);
    EXPECT_EQ(split.filename(), whole.filename()) << text;
    EXPECT_EQ(split.parent(), whole.parent()) << text;
    EXPECT_EQ(split, whole) << text;
    for (const std::string_view other : texts) {
      EXPECT_EQ(split <=> FilePath(other), whole <=> Utf8Path(other)) << text << " " << other;
      EXPECT_EQ(split == FilePath(other), text == other) << text << " " << other;
    }
  }
}

// A small text reads back as it was made, through copies, moves and assignments between texts
// held in place and texts held outside, on both sides of the length where one becomes the other.
TEST(SmallTextTest, ReadsBackThroughCopiesMovesAndAssignments) {
  const std::string texts[] = {"",
                               "a",
                               std::string(14, 'x'),
                               std::string(15, 'y'),
                               std::string("nul\0inside", 10),
                               std::string(300, 'z') + "é"};
  for (const std::string& text : texts) {
    SmallText made(text);
    EXPECT_EQ(made.view(), text);
    EXPECT_EQ(made.size(), text.size());
    EXPECT_EQ(made.empty(), text.empty());
    const SmallText copy(made);
    EXPECT_EQ(copy.view(), text);
    SmallText moved(std::move(made));
    EXPECT_EQ(moved.view(), text);
    EXPECT_TRUE(made.empty());  // NOLINT(bugprone-use-after-move): a moved text is empty
    for (const std::string& other : texts) {
      SmallText assigned(other);
      assigned = copy;
      EXPECT_EQ(assigned.view(), text) << other.size();
      SmallText taken(other);
      taken = SmallText(text);
      EXPECT_EQ(taken.view(), text) << other.size();
      EXPECT_EQ(copy == SmallText(other), text == other);
      EXPECT_EQ(copy <=> other, std::string_view(text) <=> std::string_view(other));
    }
  }
}

// An empty view may point nowhere, and a text may be swapped with itself or assigned from
// itself: none of these reads or copies outside the text (the sanitizers watch), and the text
// stays as it was.
TEST(SmallTextTest, EmptyViewsAndTextsMetWithThemselves) {
  const SmallText nowhere{std::string_view()};
  EXPECT_TRUE(nowhere.empty());
  EXPECT_EQ(nowhere.view(), "");
  EXPECT_EQ(FilePath(std::string_view()).native(), "");
  EXPECT_EQ(FilePath(SharedText(std::string("/a/")), std::string_view()).native(), "/a/");
  for (const std::string& text : {std::string("in place"), std::string(40, 'o')}) {
    SmallText same(text);
    same.swap(same);
    EXPECT_EQ(same.view(), text);
    const SmallText& alias = same;
    same = alias;
    EXPECT_EQ(same.view(), text);
    SmallText& moved = same;
    same = std::move(moved);
    EXPECT_EQ(same.view(), text);
  }
}

// The files of a folder share its text, and read as the folder's path joined with their name.
TEST(FilePathTest, FilesOfAFolderShareItsText) {
  for (const std::string_view folder_path : {"/photos/2021", "/", "/photos/trip/"}) {
    Folder folder(Utf8Path(folder_path), 1);
    file::Datas first;
    first.filename = "b.jpg";
    file::Datas second;
    second.filename = "a.jpg";
    folder.add_file(std::move(first), std::nullopt);
    folder.add_file(std::move(second), std::nullopt);
    const File& b = folder.files()[0];
    const File& a = folder.files()[1];
    EXPECT_EQ(a.filename.folder_text().get(), b.filename.folder_text().get());
    EXPECT_EQ(a.filename.native(), (Utf8Path(folder_path) / "a.jpg").native());
    EXPECT_LT(a.filename, b.filename);
  }
}

// A thumbnail where the catalogue looks for it is kept as its directory and read back whole; any
// other path is kept as it is.
TEST(FileTest, ThumbnailReadsBackAsItWasSet) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/p/a.jpg", "/t/p/a.avif"},  // where the catalogue looks
      {"/p/a", "/t/a.avif"},        // no extension
      {"/p/.hidden", "/t/.hidden.avif"},
      {"/p/a.jpg", "/before"},   // another name
      {"/p/a.jpg", "/t/a.jpg"},  // the extension not replaced
      {"/p/a.jpg", "a.avif"},    // no directory
      {"/p/a.jpg", "/a.avif"},   // in the root
      {"/p/a.jpg", "/t//a.avif"},
  };
  for (const auto& [path, thumbnail] : cases) {
    File file = make_file(path, 1);
    EXPECT_EQ(file.thumbnail(), std::nullopt);
    file.set_thumbnail(Utf8Path(thumbnail));
    ASSERT_TRUE(file.thumbnail()) << thumbnail;
    EXPECT_EQ(file.thumbnail()->native(), thumbnail);
    file.set_thumbnail(std::nullopt);
    EXPECT_EQ(file.thumbnail(), std::nullopt);
  }
  // Files that share a thumbnail directory each read their own name in it.
  File a = make_file("/p/a.jpg", 1);
  File b = make_file("/p/b.png", 1);
  const SharedText directory("/t/p");
  a.set_thumbnail_in(directory);
  b.set_thumbnail_in(directory);
  EXPECT_EQ(a.thumbnail(), Utf8Path("/t/p/a.avif"));
  EXPECT_EQ(b.thumbnail(), Utf8Path("/t/p/b.avif"));
}

TEST(TimeTest, OutOfRangeDatesClampToTheStoredBounds) {
  EXPECT_EQ(clamp_date_time(INT64_MAX / 2), DateTime::max());
  EXPECT_EQ(clamp_date_time(INT64_MIN / 2), DateTime::min());
  using namespace std::chrono;
  EXPECT_EQ(to_nanoseconds(make_date_time(1970y / 1 / 2, 1h, 0min, 0s)),
            25LL * 3600 * 1'000'000'000);
  EXPECT_EQ(make_date_time(9999y / 12 / 31, 0h, 0min, 0s), DateTime::max());
  EXPECT_EQ(to_nanoseconds(make_date_time(1969y / 12 / 31, 23h, 59min, 59s, 500ms)), -500'000'000);
}

TEST(ThumbnailNameTest, ReplacesTheLastExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a.jpg", "a.avif"},
      {"a", "a.avif"},
      {"a.tar.gz", "a.tar.avif"},
      {".hidden", ".hidden.avif"},
      {".hidden.png", ".hidden.avif"},
      {"a.", "a.avif"},
      {"x%d.png", "x%d.avif"},
      {"Été 2021.JPG", "Été 2021.avif"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(thumbnail_name(name), expected) << name;
}

// Within one folder no two files share a thumbnail, and a file whose stem no other file claims
// keeps the short name it always had.
TEST(ThumbnailNameTest, EveryFileOfAFolderHasAThumbnailOfItsOwn) {
  struct Case {
    std::vector<std::string_view> folder;
    std::vector<std::string_view> expected;  // each file's thumbnail, in the folder's order
  };

  const Case cases[] = {
      {{"a.jpg", "b.png"}, {"a.avif", "b.avif"}},
      {{"a.jpg", "a.png"}, {"a.jpg.avif", "a.png.avif"}},
      {{"a.jpg", "a.png", "a.jpg.png"}, {"a.jpg.avif", "a.png.avif", "a.jpg.png.avif"}},
      {{"a.jpg", "a"}, {"a.jpg.avif", "a.avif"}},
      {{"a.tar.gz", "a.tar"}, {"a.tar.gz.avif", "a.avif"}},
      {{"a.tar.gz", "a.tar.xz", "a.png"}, {"a.tar.gz.avif", "a.tar.xz.avif", "a.avif"}},
      {{".hidden", ".hidden.png"}, {".hidden.avif", ".hidden.png.avif"}},
      {{"IMG.JPG", "IMG.jpg"}, {"IMG.JPG.avif", "IMG.jpg.avif"}},
      {{"x.jpg", "x.jpg.avif"}, {"x.avif", "x.jpg.avif.avif"}},
  };
  for (const Case& c : cases) {
    const ThumbnailNames names(c.folder);
    std::vector<std::string> got;
    for (const std::string_view file : c.folder) got.push_back(names(file));
    EXPECT_EQ(got, std::vector<std::string>(c.expected.begin(), c.expected.end()))
        << testing::PrintToString(c.folder);
    std::vector<std::string> unique = got;
    std::sort(unique.begin(), unique.end());
    EXPECT_EQ(std::adjacent_find(unique.begin(), unique.end()), unique.end());
  }
}

}  // namespace
}  // namespace plimo
