/*
 * Tests how rating, labels and keywords get from pictures and their XMP sidecars into the
 * catalogue, and back out through loads and searches. The tests write small JPEGs and sidecars
 * into a temporary folder, run an update over it, then compare what a freshly opened database, a
 * finder or plain SQL returns. The fixture's helpers open the database anew on every call, so what
 * one step hands to the next is what the catalogue file and the pictures on disk hold. Files must
 * be written before the update that is to notice them, and the log is emptied wherever a test
 * counts only later warnings.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>

#include "store/database.hpp"
#include "store/find.hpp"
#include "support/log_lines.hpp"
#include "support/media_fixtures.hpp"
#include "support/support.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// An XMP sidecar as editors write one: the properties as attributes of the description, the
// lists as elements, every namespace the editors use declared.
std::string xmp_packet(std::string_view attributes, std::string_view elements = {}) {
  // The two empty braces take `attributes`, inside the description's start tag, and `elements`, as
  // its children. Both go in unescaped, so a caller passes finished XML. A property under a prefix
  // not declared here needs its namespace added to the template first.
  return fmt::format(
      R"(<?xml version="1.0" encoding="UTF-8"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="XMP Core 4.4.0-Exiv2">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:xmp="http://ns.adobe.com/xap/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/"
    xmlns:lr="http://ns.adobe.com/lightroom/1.0/"
    xmlns:darktable="http://darktable.sf.net/"
    xmlns:digiKam="http://www.digikam.org/ns/1.0/"
   {}>
{}
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
)",
      attributes, elements);
}

// An XMP list element: `kind` is "Bag" or "Seq".
std::string xmp_list(std::string_view property, std::string_view kind, const Texts& items) {
  // The closing tags repeat `kind` and `property` in reverse order to nest properly. Items go in
  // unescaped, and an empty `items` gives an empty list element, not an absent property.
  std::string text = fmt::format("   <{}><rdf:{}>", property, kind);
  for (const std::string& item : items) text += fmt::format("<rdf:li>{}</rdf:li>", item);
  return text + fmt::format("</rdf:{}></{}>\n", kind, property);
}

// A rating of nullopt means that none was given, which differs from 0 stars and from -1, the
// rejected mark.
FileTags tags(std::optional<std::int8_t> rating, Texts labels, Texts keywords) {
  return FileTags{rating, std::move(labels), std::move(keywords)};
}

// Turns tags into one line, so that a failed comparison shows readable values: tags(4, {"Red",
// "Green"}, {}) becomes "rating 4 labels [Red, Green] keywords []". Labels and keywords are joined
// in the order they stand, so two values with the same entries in another order compare as
// different.
std::string describe(const FileTags& tags) {
  return fmt::format("rating {} labels [{}] keywords [{}]",
                     tags.rating ? std::to_string(*tags.rating) : "none",
                     fmt::join(tags.labels, ", "), fmt::join(tags.keywords, ", "));
}

// Gives each test its own catalogue with a single collection, "Photos", over a folder that starts
// empty. Paths given to the helpers are relative to that folder.
class TagsTest : public testing::Test {
 protected:
  // Must stay the first member: `location_` and `photos_` are built from it in declaration order,
  // and it is destroyed after them.
  test::TempDir dir_;
  CatalogueLocation location_{dir_ / "data/collections.db3", dir_ / "thumbnails"};
  fs::path photos_ = dir_ / "photos";

  // The one collection added here is the index 0 that the helpers and tests pass on. A failed
  // ASSERT in SetUp keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(create_dirs(location_));
    fs::create_directories(photos_);
    auto created = Database::create(location_, "Cat");
    ASSERT_TRUE(created);
    ASSERT_TRUE(created->add_collection("Photos", photos_));
    // Drops whatever the setup logged, so that a test searching the log for warnings sees its own
    // steps.
    test::log_lines().str("");
  }

  // `lists` holds properties with several values, `singles` those with one; both are keyed by
  // their metadata name and embedded in the picture itself.
  void photo(const std::string& relative, const test::ListTags& lists = {},
             const test::OtherTags& singles = {}) {
    test::write_jpeg(photos_ / relative, 8, 8);
    // With neither given, the picture is left as written, which is how the cases without embedded
    // tags are made.
    if (!lists.empty() || !singles.empty())
      test::tag_image_lists(photos_ / relative, lists, singles);
  }

  // Writes the content unchecked, so it can also be something that is no XMP at all. Writing to
  // the same name again serves as an edit.
  void sidecar(const std::string& relative, std::string_view content) {
    test::write_file(photos_ / relative, content);
  }

  // Opens the database for this one call and lets go of it on return, so that a second update can
  // know of the first only through the catalogue. A failure to open comes back as the status.
  Status update(FileLoading loading = FileLoading::Unlisted) {
    auto database = Database::open(location_, loading);
    if (!database) return fail(database.error());
    return database->update(0, std::nullopt, [](const ProgressEvent&) {});
  }

  // Works like update(), but goes through update_metadatas, which reads tags again even where the
  // pictures have not changed.
  Status refresh() {
    auto database = Database::open(location_);
    if (!database) return fail(database.error());
    return database->update_metadatas(0, std::nullopt, [](const ProgressEvent&) {});
  }

  // The tags of every catalogued file by its path below the collection, as a load reads them.
  std::map<std::string, FileTags> catalogued_tags() {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this method has to
    // return a map. After a failed open the map is empty.
    auto database = Database::open(location_);
    EXPECT_TRUE(database);
    std::map<std::string, FileTags> found;
    if (!database) return found;
    for (const File& file : database->collections()[0].folder.iter()) {
      // The key is the same relative path that photo() was given, such as "a/IMG_1.jpg", so tests
      // can look files up by it.
      found[fs::relative(file.filename.native(), photos_).native()] =
          database->tags().tags_of(file.id);
    }
    return found;
  }

  // Queries the database file by its path, beside the Database class, so a test sees the stored
  // rows and not what a load made of them.
  std::vector<std::string> rows(const std::string& sql) {
    return test::query_rows(location_.database, sql);
  }
};

// One picture with the tags embedded in it, the sidecars written near it, and the tags expected
// after an update. `photo` is both the path written and the key looked up afterwards.
struct ConventionCase {
  const char* editor;
  const char* photo;
  test::ListTags lists;
  test::OtherTags singles;
  // A list, since a picture can have a sidecar under both namings at once. The first of each pair
  // is a path below the collection, the second the file's content.
  std::vector<std::pair<const char*, std::string>> sidecars;
  // The result is merged field by field. In the override case the sidecar's rating 5 replaces the
  // embedded 2, while the label Red and the keyword, which the sidecar lacks, stay. With both
  // namings the rating 1 comes from IMG_10.jpg.xmp and Purple from IMG_10.xmp, the only one with a
  // label.
  FileTags expected;
};

// What each editor writes, where it writes it, and what the catalogue makes of it.
TEST_F(TagsTest, EachEditorsConventionIsRead) {
  // Flat keywords that merely repeat a level of a hierarchy are dropped: Paris, France and Places
  // vanish beside "Places|France|Paris", and holiday stays. The separator is kept as the editor
  // wrote it. darktable's label numbers 0 and 2 become Red and Green. Percentages become stars: 75
  // gives 4 and 99 gives 5. Where a rating stands beside its percentage, 2 with 25, the result is
  // 2. Each case has a folder of its own, so no sidecar lies beside another case's picture.
  const ConventionCase cases[] = {
      {"darktable: its sidecar NAME.EXT.xmp, colour labels by number, hierarchies with |",
       "darktable/IMG_1.jpg",
       {},
       {},
       {{"darktable/IMG_1.jpg.xmp",
         xmp_packet(R"(xmp:Rating="4")",
                    xmp_list("darktable:colorlabels", "Seq", {"0", "2"}) +
                        xmp_list("dc:subject", "Bag", {"Paris", "France", "Places", "holiday"}) +
                        xmp_list("lr:hierarchicalSubject", "Bag", {"Places|France|Paris"}))}},
       tags(4, {"Red", "Green"}, {"Places|France|Paris", "holiday"})},
      {"digiKam: embedded XMP, hierarchies with /",
       "digikam/IMG_2.jpg",
       {{"Xmp.digiKam.TagsList", {"People/Alice", "Events/Wedding"}},
        {"Xmp.dc.subject", {"Alice", "Wedding", "People", "Events"}}},
       {{"Xmp.xmp.Rating", "3"}},
       {},
       tags(3, {}, {"People/Alice", "Events/Wedding"})},
      {"Lightroom: its sidecar NAME.xmp beside a raw, a label by name",
       "lightroom/DSC_3.jpg",
       {},
       {},
       {{"lightroom/DSC_3.xmp",
         xmp_packet(R"(xmp:Rating="5" xmp:Label="Blue")",
                    xmp_list("dc:subject", "Bag", {"Iceland", "waterfall"}) +
                        xmp_list("lr:hierarchicalSubject", "Bag", {"Places|Iceland"}))}},
       tags(5, {"Blue"}, {"Places|Iceland", "waterfall"})},
      {"Windows Photos: EXIF Rating with its percentage, its own keyword list",
       "windows/WIN_4.jpg",
       {{"Xmp.MicrosoftPhoto.LastKeywordXMP", {"cat", "sofa"}}},
       {{"Exif.Image.Rating", "2"}, {"Exif.Image.RatingPercent", "25"}},
       {},
       tags(2, {}, {"cat", "sofa"})},
      {"Windows: the percentage alone",
       "windows/WIN_5.jpg",
       {},
       {{"Exif.Image.RatingPercent", "75"}},
       {},
       tags(4, {}, {})},
      {"Windows: MicrosoftPhoto:Rating, a percentage",
       "windows/WIN_6.jpg",
       {},
       {{"Xmp.MicrosoftPhoto.Rating", "99"}},
       {},
       tags(5, {}, {})},
      {"IPTC keywords (Photo Mechanic, news cameras)",
       "iptc/NEWS_7.jpg",
       {{"Iptc.Application2.Keywords", {"beach", "sunset"}}},
       {},
       {},
       tags(std::nullopt, {}, {"beach", "sunset"})},
      {"a rejected picture",
       "rejected/IMG_8.jpg",
       {},
       {{"Xmp.xmp.Rating", "-1"}},
       {},
       tags(-1, {}, {})},
      {"a sidecar's rating over the embedded one, the embedded keywords kept",
       "override/IMG_9.jpg",
       {{"Xmp.dc.subject", {"embedded"}}},
       {{"Xmp.xmp.Rating", "2"}, {"Xmp.xmp.Label", "Red"}},
       {{"override/IMG_9.jpg.xmp", xmp_packet(R"(xmp:Rating="5")")}},
       tags(5, {"Red"}, {"embedded"})},
      {"both namings: NAME.EXT.xmp over NAME.xmp, field by field",
       "both/IMG_10.jpg",
       {},
       {},
       {{"both/IMG_10.jpg.xmp", xmp_packet(R"(xmp:Rating="1")")},
        {"both/IMG_10.xmp", xmp_packet(R"(xmp:Rating="3" xmp:Label="Purple")")}},
       tags(1, {"Purple"}, {})},
      {"a sidecar in capitals",
       "caps/IMG_11.JPG",
       {},
       {},
       {{"caps/IMG_11.JPG.XMP", xmp_packet(R"(xmp:Rating="2")")}},
       tags(2, {}, {})},
      {"darktable's duplicate's sidecar is not the file's",
       "duplicate/IMG_12.jpg",
       {},
       {},
       {{"duplicate/IMG_12_01.jpg.xmp", xmp_packet(R"(xmp:Rating="5")")}},
       tags(std::nullopt, {}, {})},
      {"no tags at all", "plain/IMG_13.jpg", {}, {}, {}, tags(std::nullopt, {}, {})},
  };
  // Everything is written first, so a single update has to sort out all the conventions side by
  // side.
  for (const ConventionCase& each : cases) {
    photo(each.photo, each.lists, each.singles);
    for (const auto& [name, content] : each.sidecars) sidecar(name, content);
  }
  ASSERT_TRUE(update());
  const std::map<std::string, FileTags> found = catalogued_tags();
  for (const ConventionCase& each : cases) {
    SCOPED_TRACE(each.editor);
    // Checked before at(), which would throw for a missing file; this way the failure carries the
    // editor's name from the trace.
    ASSERT_TRUE(found.contains(each.photo));
    EXPECT_EQ(describe(found.at(each.photo)), describe(each.expected));
  }
  // A sidecar is no media file of its own.
  EXPECT_EQ(rows("SELECT count(*) FROM Files WHERE filename LIKE '%.xmp' OR filename LIKE '%.XMP'"),
            Texts{"0"});
  EXPECT_EQ(test::log_lines().str().find("warning"), std::string::npos) << test::log_lines().str();

  // The refresh reads the same again and changes nothing.
  const Texts before = rows("SELECT file, rating, labels FROM FileTags ORDER BY file");
  ASSERT_TRUE(refresh());
  EXPECT_EQ(rows("SELECT file, rating, labels FROM FileTags ORDER BY file"), before);
  // The rows compared above hold no keywords, which are stored in FileKeywords, so this comparison
  // with the tags loaded before the refresh covers them.
  EXPECT_EQ(catalogued_tags(), found);
}

// A sidecar that comes, changes or goes between two updates is noticed by its size and time:
// the file's tags are read again, and no other file is opened.
TEST_F(TagsTest, AnUpdateFollowsItsSidecars) {
  // The embedded rating 1 and keyword "own" are what must show through again once the sidecar no
  // longer supplies a value.
  photo("a/IMG_1.jpg", {{"Xmp.dc.subject", {"own"}}}, {{"Xmp.xmp.Rating", "1"}});
  photo("a/IMG_2.jpg", {{"Xmp.dc.subject", {"untouched"}}});
  sidecar("a/IMG_1.jpg.xmp", xmp_packet(R"(xmp:Rating="3")"));
  ASSERT_TRUE(update());
  EXPECT_EQ(catalogued_tags().at("a/IMG_1.jpg"), tags(3, {}, {"own"}));
  EXPECT_EQ(rows("SELECT name FROM Sidecars"), Texts{"IMG_1.jpg.xmp"});

  // The other photo is no longer one: were it opened again, it would lose its keyword.
  test::write_file(photos_ / "a/IMG_2.jpg", "not a picture any more");

  // The steps build on one another and must run in this order. Removing the sidecar brings the
  // embedded rating 1 back, and the one under the other naming then adds Green without touching
  // that rating. "own" stays throughout, as no sidecar here carries keywords.
  const struct {
    const char* change;
    std::function<void()> make;
    FileTags expected;
  } steps[] = {
      {"edited: the same size, another time",
       [&] {
         // Only the digit changes, from 3 to 5, so the size stays the same and the modification
         // time alone can give the edit away.
         sidecar("a/IMG_1.jpg.xmp", xmp_packet(R"(xmp:Rating="5")"));
         // UTIME_OMIT leaves the access time as it is. The modification time is set to a fixed
         // moment in 2033, so it differs from the first writing however coarse the file system's
         // clock is.
         const timespec times[2] = {{0, UTIME_OMIT}, {2'000'000'000, 0}};
         // Inside a lambda a failed ASSERT leaves just the lambda; the loop would still go on to
         // the update.
         ASSERT_EQ(utimensat(AT_FDCWD, (photos_ / "a/IMG_1.jpg.xmp").c_str(), times, 0), 0);
       },
       tags(5, {}, {"own"})},
      {"gone", [&] { fs::remove(photos_ / "a/IMG_1.jpg.xmp"); }, tags(1, {}, {"own"})},
      {"come back under the other naming",
       [&] { sidecar("a/IMG_1.xmp", xmp_packet(R"(xmp:Label="Green")")); },
       tags(1, {"Green"}, {"own"})},
  };

  for (const auto& step : steps) {
    SCOPED_TRACE(step.change);
    step.make();
    ASSERT_TRUE(update());
    const auto found = catalogued_tags();
    EXPECT_EQ(describe(found.at("a/IMG_1.jpg")), describe(step.expected));
    EXPECT_EQ(describe(found.at("a/IMG_2.jpg")), describe(tags(std::nullopt, {}, {"untouched"})));
  }
  // With nothing changed, an update writes nothing: it runs while another program holds the
  // write lock, and the catalogue's version stays.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(location_.database.c_str(), &other), SQLITE_OK);
  // SQLite changes data_version on a connection when another connection commits a change. The
  // number means something only within one connection, so both readings go through `other`.
  const auto version = [other] { return test::query_rows(other, "PRAGMA data_version"); };
  const auto before = version();
  // IMMEDIATE takes the write lock at once instead of at the first write. Others can still read,
  // but an update that tried to write would fail.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_TRUE(update());
  // Ends a transaction that wrote nothing, so `other` itself adds no change before the second
  // reading.
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(version(), before);
  sqlite3_close(other);
}

// A file's tags leave with it, and a folder's sidecars with the folder.
TEST_F(TagsTest, RowsLeaveWithTheirFile) {
  photo("a/IMG_1.jpg", {{"Xmp.dc.subject", {"one", "shared"}}}, {{"Xmp.xmp.Rating", "2"}});
  photo("b/IMG_2.jpg", {{"Xmp.dc.subject", {"shared"}}});
  sidecar("a/IMG_1.jpg.xmp", xmp_packet(R"(xmp:Label="Red")"));
  ASSERT_TRUE(update());
  // Three links between files and keywords: "one" and "shared" for the first picture, "shared" for
  // the second.
  ASSERT_EQ(rows("SELECT count(*) FROM FileKeywords"), Texts{"3"});
  fs::remove_all(photos_ / "a");
  ASSERT_TRUE(update());
  // Zero although b/IMG_2.jpg is still there: a file with keywords but neither rating nor label
  // has no row in FileTags.
  EXPECT_EQ(rows("SELECT count(*) FROM FileTags"), Texts{"0"});
  // The keyword both pictures had must survive the loss of one of them, with the remaining link
  // intact.
  EXPECT_EQ(rows("SELECT k.text FROM FileKeywords l JOIN Keywords k ON k.id = l.keyword"),
            Texts{"shared"});
  EXPECT_EQ(rows("SELECT count(*) FROM Sidecars"), Texts{"0"});
  auto database = Database::open(location_);
  ASSERT_TRUE(database);
  ASSERT_TRUE(database->remove_collection(0));
  // Read through a separate connection while `database` is still open, so the removal must already
  // be committed when remove_collection returns.
  EXPECT_EQ(rows("SELECT count(*) FROM FileKeywords"), Texts{"0"});
}

struct HostileCase {
  const char* what;
  std::string content;
  const char* warning;  // what the one warning says after the sidecar's name
  FileTags expected;    // the file keeps its own values, and the sidecar's others
};

// A sidecar that is not XML, too large, declaring entities, or holding a rating that is none:
// what cannot be taken is left out with one warning naming the sidecar; the rest goes on.
TEST_F(TagsTest, HostileSidecarsCostOnlyTheirValues) {
  // Entity b is four times a, and a is eight letters, so the label would grow to 32 letters if
  // expanded. The rating 5 is valid in itself, yet it is expected to be left out along with the
  // rest of the sidecar.
  const std::string entities =
      R"(<?xml version="1.0"?><!DOCTYPE x [<!ENTITY a "aaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>)"
      R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF )"
      R"(xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="" )"
      R"(xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="5" xmp:Label="&b;"/>)"
      R"(</rdf:RDF></x:xmpmeta>)";
  // The first three sidecars are dropped whole, so the embedded rating 1 and "own" remain. The
  // last two lose just their rating: Red is still taken, and "kept" replaces "own" instead of
  // joining it. The huge one is well-formed, its 1,126,400 letters sitting in an XML comment, so
  // size is the one thing against it: 1 MiB is 1,048,576 bytes.
  const HostileCase cases[] = {
      {"not XML", "\x89PNG not a packet at all", "it is not an XMP packet", tags(1, {}, {"own"})},
      {"huge", xmp_packet(R"(xmp:Rating="5")", "<!--" + std::string(1100 * 1024, 'x') + "-->"),
       "it is larger than 1 MiB", tags(1, {}, {"own"})},
      {"entities", entities, "it declares a document type or entities", tags(1, {}, {"own"})},
      {"a rating of 9", xmp_packet(R"(xmp:Rating="9" xmp:Label="Red")"),
       "the rating `9` is not one, ignored", tags(1, {"Red"}, {"own"})},
      {"a rating abc", xmp_packet(R"(xmp:Rating="abc")", xmp_list("dc:subject", "Bag", {"kept"})),
       "the rating `abc` is not one, ignored", tags(1, {}, {"kept"})},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = fmt::format("IMG_{}.jpg", i);
    photo(name, {{"Xmp.dc.subject", {"own"}}}, {{"Xmp.xmp.Rating", "1"}});
    // Appending to the full name gives the NAME.EXT.xmp form, such as IMG_0.jpg.xmp.
    sidecar(name + ".xmp", cases[i].content);
  }
  // A picture without a sidecar, to show that the bad ones do not keep the update from the others.
  photo("after.jpg", {}, {{"Xmp.xmp.Rating", "4"}});
  ASSERT_TRUE(update());
  // Copied before catalogued_tags() opens the database again, so that the count below covers the
  // update and nothing later.
  const std::string log = test::log_lines().str();
  const auto found = catalogued_tags();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string name = fmt::format("IMG_{}.jpg", i);
    EXPECT_EQ(describe(found.at(name)), describe(cases[i].expected));
    const std::string sidecar_path = (photos_ / (name + ".xmp")).native();
    std::size_t warnings = 0;
    // Counts the mentions of this sidecar's full path, which stands for the number of warnings
    // about it. Starting again at `at + 1` steps past the last hit, so the loop ends.
    for (std::size_t at = log.find(sidecar_path); at != std::string::npos;
         at = log.find(sidecar_path, at + 1)) {
      ++warnings;
    }
    EXPECT_EQ(warnings, 1u) << log;
    EXPECT_NE(log.find(cases[i].warning), std::string::npos) << log;
  }
  EXPECT_EQ(describe(found.at("after.jpg")), describe(tags(4, {}, {})));
  // Recorded as seen: the next update neither reads nor warns again.
  test::log_lines().str("");
  ASSERT_TRUE(update());
  EXPECT_EQ(test::log_lines().str().find("warning"), std::string::npos) << test::log_lines().str();
}

// The tag criteria of find, over the catalogue's rows, and the tags of each file found.
TEST_F(TagsTest, FindJudgesRatingsLabelsAndKeywords) {
  // The four differ on purpose: one.jpg has a hierarchy, 5 stars and a label, two.jpg a keyword
  // that shares the word Paris, three.jpg is rejected, and four.jpg has no rating and a label from
  // its sidecar alone.
  photo("one.jpg", {{"Xmp.lr.hierarchicalSubject", {"Places|France|Paris"}}},
        {{"Xmp.xmp.Rating", "5"}, {"Xmp.xmp.Label", "Red"}});
  photo("two.jpg", {{"Xmp.dc.subject", {"Paris Hilton"}}}, {{"Xmp.xmp.Rating", "3"}});
  photo("three.jpg", {{"Xmp.dc.subject", {"Lyon"}}}, {{"Xmp.xmp.Rating", "-1"}});
  photo("four.jpg");
  sidecar("four.jpg.xmp", xmp_packet(R"(xmp:Label="Green")"));
  ASSERT_TRUE(update());

  auto finder = FileFinder::open(location_);
  ASSERT_TRUE(finder);
  // Runs a search with default criteria altered by `set` and returns the bare file names. They are
  // sorted because the order of the results is not under test, so the expected lists must be in
  // alphabetical order.
  const auto found = [&](const std::function<void(FileFilterOption&)>& set) {
    FindCriteria criteria;
    set(criteria.filter);
    Texts names;
    EXPECT_TRUE(finder->find(criteria, FoundDetail::Row, [&](const FoundFile& file) -> Status {
      names.push_back(std::string(file.path.filename()));
      return {};
    }));
    std::sort(names.begin(), names.end());
    return names;
  };

  // An unrated picture counts as 0 stars: four.jpg passes a minimum of 0, while three.jpg with -1
  // does not. Labels and keywords match on any part, whatever the case: "ree" is in Green but not
  // in Red.
  const struct {
    const char* criterion;
    std::function<void(FileFilterOption&)> set;
    Texts expected;
  } cases[] = {
      {"at least 3 stars", [](auto& o) { o.min_rating = 3; }, {"one.jpg", "two.jpg"}},
      {"at least 5 stars", [](auto& o) { o.min_rating = 5; }, {"one.jpg"}},
      {"at least 0 stars: all but the rejected",
       [](auto& o) { o.min_rating = 0; },
       {"four.jpg", "one.jpg", "two.jpg"}},
      {"a label in any case", [](auto& o) { o.with_label("rEd"); }, {"one.jpg"}},
      {"part of a label", [](auto& o) { o.with_label("ree"); }, {"four.jpg"}},
      {"a level of a hierarchy", [](auto& o) { o.with_keyword("FRANCE"); }, {"one.jpg"}},
      {"part of any keyword", [](auto& o) { o.with_keyword("paris"); }, {"one.jpg", "two.jpg"}},
      {"a keyword no file has", [](auto& o) { o.with_keyword("tokyo"); }, {}},
      {"every criterion holds",
       [](auto& o) {
         // The keyword alone finds one.jpg and two.jpg; the minimum of 4 then drops two.jpg with
         // its 3 stars.
         o.with_keyword("paris");
         o.min_rating = 4;
       },
       {"one.jpg"}},
  };

  for (const auto& each : cases) {
    SCOPED_TRACE(each.criterion);
    EXPECT_EQ(found(each.set), each.expected);
  }

  // Everything found brings its tags.
  std::map<std::string, FileTags> with_tags;
  // Criteria left at their defaults exclude nothing, not even the rejected three.jpg, whose tags
  // are checked below.
  ASSERT_TRUE(finder->find(FindCriteria{}, FoundDetail::Everything, [&](const FoundFile& file) {
    with_tags[std::string(file.path.filename())] = file.tags;
    return Status{};
  }));
  EXPECT_EQ(with_tags.at("one.jpg"), tags(5, {"Red"}, {"Places|France|Paris"}));
  EXPECT_EQ(with_tags.at("three.jpg"), tags(-1, {}, {"Lyon"}));
  EXPECT_EQ(with_tags.at("four.jpg"), tags(std::nullopt, {"Green"}, {}));
}

// Every load that keeps the files keeps their tags: the full one at once, the browser's with the
// files it reads after its first frame; the loads for list and update read none.
TEST_F(TagsTest, LoadsThatKeepFilesKeepTheirTags) {
  photo("one.jpg", {{"Xmp.dc.subject", {"kept"}}}, {{"Xmp.xmp.Rating", "4"}});
  photo("deeper/two.jpg", {}, {{"Xmp.xmp.Label", "Red"}});
  ASSERT_TRUE(update());
  // The pictures do have tags by now, so a size of 0 shows that these loads left them out.
  for (const FileLoading loading : {FileLoading::None, FileLoading::Unlisted}) {
    auto database = Database::open(location_, loading);
    ASSERT_TRUE(database);
    EXPECT_EQ(database->tags().size(), 0u);
  }
  // This load comes in two steps: tags are still absent after open, and arrive when the result of
  // read_files is attached.
  auto database = Database::open(location_, FileLoading::Later);
  ASSERT_TRUE(database);
  EXPECT_EQ(database->tags().size(), 0u);
  std::atomic<std::size_t> rows_read{0};
  // Stays false, so the read runs to its end.
  const std::atomic<bool> stop{false};
  auto pending = database->read_files(rows_read, stop);
  ASSERT_TRUE(pending);
  database->attach_files(std::move(*pending));
  EXPECT_EQ(database->tags().size(), 2u);
  std::map<std::string, FileTags> found;
  for (const File& file : database->collections()[0].folder.iter()) {
    // Keyed by the bare file name, unlike catalogued_tags(), so deeper/two.jpg appears as two.jpg
    // and names must not repeat across folders.
    found[std::string(file.filename.filename())] = database->tags().tags_of(file.id);
  }
  // The parentheses around the map keep the comma in its template arguments from splitting the
  // macro's arguments.
  EXPECT_EQ(found, (std::map<std::string, FileTags>{{"one.jpg", tags(4, {}, {"kept"})},
                                                    {"two.jpg", tags(std::nullopt, {"Red"}, {})}}));
}

// A catalogue whose tag tables are empty, as an older one's are after its migration, gets them
// filled by metadata.
TEST_F(TagsTest, MetadataFillsMissingTags) {
  photo("one.jpg", {{"Xmp.dc.subject", {"kept"}}}, {{"Xmp.xmp.Rating", "4"}});
  ASSERT_TRUE(update());
  // Empties the tag tables but leaves the file's own row, so the picture is still catalogued and
  // merely looks untagged, as the next check confirms.
  test::query_rows(location_.database, "DELETE FROM FileTags");
  test::query_rows(location_.database, "DELETE FROM FileKeywords");
  EXPECT_EQ(catalogued_tags().at("one.jpg"), tags(std::nullopt, {}, {}));
  // The picture on disk has not changed since the update, so its tags must come back without any
  // change to prompt it.
  ASSERT_TRUE(refresh());
  EXPECT_EQ(catalogued_tags().at("one.jpg"), tags(4, {}, {"kept"}));
}

}  // namespace
}  // namespace plimo
