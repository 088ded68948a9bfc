/*
 * Drives the tree tab and the search tab through their key handlers and checks the selection, the
 * copied text and the drawn rows. The fixtures fill a test catalogue first and then call
 * generate_tree or update_files, which the views need before they can show its files. Keys change
 * the state of a view, draw turns that state into cells of a buffer in memory, and on_copy gives
 * the paths as text. For duplicates the search tab gets a function that returns ready groups, so
 * no files are compared.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "catalogue.hpp"
#include "layout.hpp"
#include "tui/search.hpp"
#include "tui/treeview.hpp"

namespace plimo::cli::tui {
namespace {

using test::lines_are;
using test::rows;

// Two collections of the same shape: a folder with two files, then two files of their own.
class TreeTab : public testing::Test {
 protected:
  void SetUp() override {
    for (std::size_t i = 0; i < 2; ++i) {
      Folder& root = catalogue_.root(i);
      Folder& trip = root.add_folder({"trip", 10});
      test::add_file(trip, {.name = "t1.jpg"});
      test::add_file(trip, {.name = "t2.jpg"});
      test::add_file(root, {.name = "a.jpg"});
      test::add_file(root, {.name = "b.jpg"});
    }
    tree_.generate_tree();
  }

  std::string dir() const { return catalogue_.dir(); }

  // Declared before the tree, which is built on its database: members are destroyed in reverse
  // order, so the catalogue outlives the view.
  test::Catalogue catalogue_{{"one", "two"}};
  Previewer previewer_ = test::no_pictures();
  TreeView tree_{catalogue_.database(), previewer_};
};

TEST_F(TreeTab, DrawsOpenedAndClosedFolders) {
  term::Buffer buffer(term::Rect{0, 0, 60, 17});
  std::string direct;
  term::Frame frame{buffer, direct, std::nullopt};
  tree_.draw(frame, buffer.area());
  EXPECT_TRUE(lines_are(
      rows(buffer, term::Rect{0, 0, 18, 13}),
      {"┌Collections─────┐", "│>> one          │", "│   two          │", "│                │",
       "│                │", "│                │", "│                │", "└────────────────┘",
       "┌Tree────────────┐", "│>> ▶ trip       │", "│     a          │", "│     b          │",
       "│                │"}));
  tree_.on_right();
  tree_.on_down();
  buffer.reset();
  tree_.draw(frame, buffer.area());
  EXPECT_TRUE(lines_are(rows(buffer, term::Rect{0, 8, 18, 6}),
                        {"┌Tree────────────┐", "│   ▼ trip       │", "│>>     t1       │",
                         "│       t2       │", "│     a          │", "│     b          │"}));
  EXPECT_EQ(buffer.at(3, 10).bg, term::colors::kLightGreen);
  // Black that bold does not turn grey where terminals brighten bold text.
  EXPECT_EQ(buffer.at(3, 10).fg, term::Color::indexed(16));
  // The details of the selected file sit in the nine rows at the bottom right.
  EXPECT_TRUE(rows(buffer, term::Rect{18, 8, 42, 1})[0].starts_with("┌File - t1"));
}

TEST_F(TreeTab, LeftFromTheTopLevelSelectsTheCollectionsRootFolder) {
  // An empty path in the selection stands for the root folder itself, which has no row in the
  // tree.
  tree_.on_left();
  EXPECT_TRUE(tree_.tree_state().selected.empty());
  EXPECT_EQ(tree_.on_copy(), dir() + "/one");
  tree_.on_enter();  // nothing to open
  tree_.on_right();
  EXPECT_TRUE(tree_.tree_state().opened.empty());
}

TEST_F(TreeTab, PageUpKeepsOpenedFoldersAndPageDownClosesThem) {
  tree_.on_right();
  tree_.on_page_up();
  EXPECT_EQ(tree_.current_collection(), 1u);  // the first wraps to the last
  EXPECT_EQ(tree_.tree_state().selected, (term::TreePath{0}));
  // Opened folders are kept as paths in the tree, so the one opened in the first collection also
  // opens "trip" in the second.
  EXPECT_EQ(tree_.tree_state().opened.size(), 1u);
  tree_.on_page_down();
  EXPECT_EQ(tree_.current_collection(), 0u);
  EXPECT_TRUE(tree_.tree_state().opened.empty());
}

TEST_F(TreeTab, MarksBelongToFilesOfOneCollection) {
  tree_.on_down();  // a.jpg
  tree_.on_toggle_select();
  tree_.on_down();  // b.jpg
  tree_.on_toggle_select();
  tree_.on_toggle_select();  // and unmarked again
  tree_.on_up();
  tree_.on_up();  // the folder: marking it shows nothing and copies nothing
  tree_.on_toggle_select();
  // Once something is marked, the marks decide what is copied and the cursor does not: it stands
  // on the folder here.
  EXPECT_EQ(tree_.on_copy(), dir() + "/one/a.jpg");

  // The other collection has a file at the same path; it is not marked.
  tree_.on_page_down();
  term::Buffer buffer(term::Rect{0, 0, 60, 17});
  std::string direct;
  term::Frame frame{buffer, direct, std::nullopt};
  tree_.draw(frame, buffer.area());
  // The cursor rests on the folder in row 9, so no highlight hides the colour of a.jpg in row 10.
  EXPECT_EQ(buffer.at(5, 10).bg, term::colors::kReset);
  // Copy gives the marked file of the first collection, not the one under the cursor here.
  EXPECT_EQ(tree_.on_copy(), dir() + "/one/a.jpg");
  tree_.on_down();
  tree_.on_toggle_select();
  EXPECT_EQ(tree_.on_copy(), dir() + "/one/a.jpg\n" + dir() + "/two/a.jpg");
  tree_.on_up();  // off the row, whose highlight would cover the mark
  tree_.draw(frame, buffer.area());
  EXPECT_EQ(buffer.at(5, 10).bg, term::colors::kRed);
  EXPECT_EQ(buffer.at(5, 10).fg, term::colors::kWhite);  // white on red on any background
}

TEST_F(TreeTab, OnlyMarkedFoldersCopyAnEmptyText) {
  tree_.on_toggle_select();
  // The cursor is on a folder and would give its path if nothing were marked. A marked folder
  // still counts as a mark, but adds no path.
  EXPECT_EQ(tree_.on_copy(), "");
}

TEST(TreeTabEmpty, AnEmptyCollectionNamesItsRootFolder) {
  test::Catalogue catalogue({"empty"});
  const Previewer previewer = test::no_pictures();
  TreeView tree(catalogue.database(), previewer);
  tree.generate_tree();
  tree.on_down();
  tree.on_end();
  tree.on_toggle_select();
  EXPECT_EQ(tree.on_copy(), "");
  term::Buffer buffer(term::Rect{0, 0, 40, 12});
  std::string direct;
  term::Frame frame{buffer, direct, std::nullopt};
  tree.draw(frame, buffer.area());
  // The left column takes 12 of the 40 columns, and the nine rows of details begin at 12 - 9 = 3.
  EXPECT_TRUE(rows(buffer, term::Rect{12, 3, 28, 1})[0].starts_with("┌Folder - empty"));
}

// Five files in one collection: two with a position, one from the year 2000, one video and one
// without an extension, so that a criterion can pick out a known few.
class SearchTab : public testing::Test {
 protected:
  void SetUp() override {
    Folder& root = catalogue_.root(0);
    test::add_file(root, {.name = "paris.jpg", .position = Point{48.8566, 2.3522}});
    test::add_file(root, {.name = "lyon.jpg", .position = Point{45.7640, 4.8357}});
    test::add_file(root, {.name = "old.jpg", .seconds = 946'684'800});  // 2000-01-01
    test::add_file(root, {.name = "clip.mkv", .typ = Type::Video});
    test::add_file(root, {.name = "noname"});
    search_.update_files();
  }

  void type(std::string_view text) {
    for (const char c : text) search_.on_char(static_cast<char32_t>(c));
  }

  // Selects a filter row, then gives the focus to the results.
  void select_filter(std::size_t row) {
    while (search_.focus() != SearchView::Focus::Filters) search_.on_tab(View::Direction::Forward);
    while (search_.filter().selected() != row) search_.on_down();
    // Characters and deletions go to the selected filter row even while the results have the
    // focus, and the tests rely on that when they type after this call. The row has to exist: the
    // loop above would not end for one past the last.
    search_.on_tab(View::Direction::Forward);
  }

  test::Catalogue catalogue_{{"one"}};
  Previewer previewer_ = test::no_pictures();
  SearchView search_{catalogue_.database(), previewer_};
};

TEST_F(SearchTab, FieldsSetCriteriaAndInvalidOnesAreRed) {
  EXPECT_EQ(search_.results().size(), 5u);
  type("x");  // Year: not a number, so no criterion
  EXPECT_EQ(search_.results().size(), 5u);
  search_.on_delete(View::Direction::Backward);
  type("2000");
  EXPECT_EQ(search_.results().size(), 1u);
  search_.on_begin();
  // on_begin has not moved the cursor of the field, or this would delete the "2" and change the
  // results.
  search_.on_delete(View::Direction::Forward);  // at the cursor: after the end, nothing
  EXPECT_EQ(search_.results().size(), 1u);
  for (int i = 0; i < 4; ++i) search_.on_delete(View::Direction::Backward);
  select_filter(1);
  type("13");  // Month 13 parses, and nothing matches
  EXPECT_EQ(search_.results().size(), 0u);
  for (int i = 0; i < 2; ++i) search_.on_delete(View::Direction::Backward);
  select_filter(6);
  // Row 6 is City: the name is found from the position of the file, and upper and lower case do
  // not matter.
  type("LYON");
  ASSERT_EQ(search_.results().size(), 1u);
  EXPECT_EQ(search_.results()[0]->name, "lyon");
  for (int i = 0; i < 4; ++i) search_.on_delete(View::Direction::Backward);
  select_filter(8);
  search_.on_tab(View::Direction::Backward);
  type("movie");

  term::Buffer buffer(term::Rect{0, 0, 100, 24});
  std::string direct;
  term::Frame frame{buffer, direct, std::nullopt};
  search_.draw(frame, buffer.area());
  EXPECT_TRUE(lines_are(rows(buffer, term::Rect{0, 8, 30, 14}),
                        {"┌Filters─────────────────────┐", "│  Description  Value        │",
                         "│  Year                      │", "│  Month                     │",
                         "│  Day                       │", "│  Country                   │",
                         "│  Region                    │", "│  Department                │",
                         "│  City                      │", "│  Filename                  │",
                         "│>>Type         movie        │", "│  Folder                    │",
                         "│  Min res (MP)              │", "│  Rating                    │"}));
  // Type is the ninth field; below the top border in row 8 and the header in row 9 it lands in row
  // 18. Its value begins at column 16, so the cursor after five letters is at 21.
  EXPECT_EQ(buffer.at(16, 18).fg, term::colors::kRed);
  EXPECT_TRUE(has(buffer.at(3, 18).modifier, term::Modifier::Bold));
  EXPECT_EQ(buffer.at(0, 8).bg, term::colors::kYellow);  // the focused box
  // The cursor stands after "movie" in the Type field.
  ASSERT_TRUE(frame.cursor);
  EXPECT_EQ(*frame.cursor, (term::Position{21, 18}));
}

// Rating, Label and Keyword judge the catalogue's tags; a rating that is no number is red and sets
// no criterion.
TEST_F(SearchTab, TagFieldsSearchTheCatalogueTags) {
  std::int64_t id = 0;
  for (File& file : catalogue_.root(0).files_mut()) file.id = ++id;
  TagIndex& tags = catalogue_.database().tags_mut();
  const auto id_of = [&](std::string_view name) {
    for (const File& file : catalogue_.root(0).files()) {
      if (file.name == name) return file.id;
    }
    return std::int64_t{-1};
  };
  tags.set(id_of("paris"), FileTags{4, {"Red"}, {"Places|France|Paris"}});
  tags.set(id_of("lyon"), FileTags{-1, {"Red"}, {"Places|France|Lyon"}});
  tags.set(id_of("old"), FileTags{2, {}, {}});
  const auto names = [&] {
    std::vector<std::string> found;
    for (const File* file : search_.results()) found.push_back(file->name.str());
    std::sort(found.begin(), found.end());
    return found;
  };
  select_filter(11);
  type("2");
  // The number is a lower bound: 2 and 4 pass, the rejected file with -1 does not, and neither do
  // the files without tags.
  EXPECT_EQ(names(), (std::vector<std::string>{"old", "paris"}));
  search_.on_delete(View::Direction::Backward);
  type("x");
  EXPECT_EQ(search_.results().size(), 5u);
  search_.on_delete(View::Direction::Backward);
  select_filter(12);
  type("RED");
  EXPECT_EQ(names(), (std::vector<std::string>{"lyon", "paris"}));
  select_filter(13);
  type("paris");
  // The label "RED" is still set, so a file has to meet both criteria. The keyword matches a part
  // of "Places|France|Paris", again without regard to case.
  EXPECT_EQ(names(), std::vector<std::string>{"paris"});
}

TEST_F(SearchTab, ArrowsWrapInTheFilterTableAndMoveTheFieldCursor) {
  search_.on_tab(View::Direction::Forward);
  search_.on_up();
  EXPECT_EQ(search_.filter().selected(), Filter::kRows - 1);
  search_.on_down();
  EXPECT_EQ(search_.filter().selected(), 0u);
  type("ab");
  search_.on_left();
  search_.on_left();
  search_.on_left();
  // The cursor stops at both ends of the text. The third left has no effect and "c" goes in front,
  // giving "cab"; from behind the "c" two rights reach the end, the third does nothing, and "d" is
  // appended.
  type("c");
  search_.on_right();
  search_.on_right();
  search_.on_right();
  type("d");
  EXPECT_EQ(search_.filter().fields[0].text, "cabd");
}

TEST_F(SearchTab, ResultRowsMoveByPagesAndRebuildsClearTheSelection) {
  search_.on_tab(View::Direction::Backward);
  search_.on_page_up();
  EXPECT_EQ(search_.selected_row(), 0u);
  search_.on_down();
  search_.on_down();
  // From row 2 a page would pass the end, so the selection stops at the last of the five rows.
  // Unlike the filter table, the results do not wrap.
  search_.on_page_down();
  EXPECT_EQ(search_.selected_row(), 4u);
  search_.on_down();
  EXPECT_EQ(search_.selected_row(), 4u);
  search_.on_char(U'2');
  EXPECT_EQ(search_.selected_row(), std::nullopt);
  // Without a selection or a mark there is nothing to copy, which is told apart from an empty
  // text.
  EXPECT_EQ(search_.on_copy(), std::nullopt);
}

TEST_F(SearchTab, MarksFollowFilesThroughRebuilds) {
  search_.on_tab(View::Direction::Backward);
  search_.on_down();  // paris
  search_.on_toggle_select();
  ASSERT_EQ(search_.results()[0]->name, "paris");
  select_filter(6);
  type("lyon");
  // Typing has rebuilt the results and cleared the selection, so one step down selects row 0, not
  // row 1.
  search_.on_down();
  ASSERT_EQ(search_.results().size(), 1u);

  term::Buffer buffer(term::Rect{0, 0, 100, 24});
  std::string direct;
  term::Frame frame{buffer, direct, std::nullopt};
  search_.draw(frame, buffer.area());
  // Row 0 is lyon now; the mark stayed with paris.
  EXPECT_EQ(buffer.at(34, 1).bg, term::colors::kLightGreen);
  search_.on_up();
  search_.draw(frame, buffer.area());
  EXPECT_NE(buffer.at(34, 1).bg, term::colors::kRed);
  // A marked file is copied even when the current criteria leave it out of the results.
  EXPECT_EQ(search_.on_copy(), catalogue_.dir() + "/one/paris.jpg");
}

// Duplicates across two collections, as the catalogue would find them: a.jpg with its copies,
// and c.jpg with a picture that looks like it.
class DuplicatesCriterion : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.jpg", "a-copy.jpg", "b.jpg", "c.jpg", "c-small.jpg"}) {
      test::add_file(catalogue_.root(0), {.name = name});
    }
    test::add_file(catalogue_.root(1), {.name = "a-backup.jpg"});
    search_.update_files();
  }

  std::string path(std::string_view relative) const {
    return catalogue_.dir() + "/" + std::string(relative);
  }

  // Stands in for the search for duplicates and counts its calls. The value of the likeness is
  // used as an index into asked_, so that array needs a place for both kinds.
  Result<std::vector<DuplicateGroup>> groups(Likeness likeness) {
    ++asked_[static_cast<std::size_t>(likeness)];
    const auto group = [&](std::vector<std::string> names) {
      DuplicateGroup made{likeness, {}};
      for (const std::string& name : names) {
        DuplicateFile& file = made.files.emplace_back();
        file.path = Utf8Path(path(name));
      }
      return made;
    };
    if (likeness == Likeness::Exact) {
      return std::vector<DuplicateGroup>{
          group({"one/a.jpg", "two/a-backup.jpg", "one/a-copy.jpg"})};
    }
    // The looser likeness contains the exact group too. gone.jpg was never added to the catalogue,
    // as if it had disappeared since the search.
    return std::vector<DuplicateGroup>{group({"one/a.jpg", "two/a-backup.jpg", "one/a-copy.jpg"}),
                                       group({"one/c.jpg", "one/c-small.jpg", "one/gone.jpg"})};
  }

  void set_criterion(std::string_view text) {
    while (search_.focus() != SearchView::Focus::Filters) search_.on_tab(View::Direction::Forward);
    while (search_.filter().selected() != 14) search_.on_down();
    // Deleting backwards empties the field because its cursor stands at the end. The new text then
    // arrives letter by letter, and the results follow after each one.
    while (!search_.filter().fields[14].text.empty()) {
      search_.on_delete(View::Direction::Backward);
    }
    for (const char c : text) search_.on_char(static_cast<char32_t>(c));
  }

  // Not sorted, because the order within and between the groups is part of what the tests compare.
  std::vector<std::string> shown() const {
    std::vector<std::string> names;
    for (const File* file : search_.results()) names.emplace_back(file->filename.native());
    return names;
  }

  test::Catalogue catalogue_{{"one", "two"}};
  Previewer previewer_ = test::no_pictures();
  std::array<int, 2> asked_{};
  // The function is called later with this fixture, so the counter it changes is declared before
  // the view.
  SearchView search_{catalogue_.database(), previewer_,
                     [this](Likeness likeness) { return groups(likeness); }};
};

TEST_F(DuplicatesCriterion, ShowsTheGroupsThatHoldAFileThatMeetsTheOthers) {
  // Six files exist, but without a duplicates criterion just the five of the first collection are
  // listed. The groups below reach into the second one as well.
  EXPECT_EQ(shown().size(), 5u);
  set_criterion("exact");
  EXPECT_EQ(shown(), (std::vector<std::string>{path("one/a.jpg"), path("two/a-backup.jpg"),
                                               path("one/a-copy.jpg")}));
  set_criterion("s");
  // A file gone from the tree is left out of its group.
  EXPECT_EQ(shown(), (std::vector<std::string>{path("one/a.jpg"), path("two/a-backup.jpg"),
                                               path("one/a-copy.jpg"), path("one/c.jpg"),
                                               path("one/c-small.jpg")}));
  // Another criterion chooses the groups: the whole group of a file that meets it.
  while (search_.filter().selected() != 7) search_.on_up();  // Filename
  for (const char c : std::string_view("small")) search_.on_char(static_cast<char32_t>(c));
  // Only c-small.jpg has "small" in its name; c.jpg is shown because it shares the group.
  EXPECT_EQ(shown(), (std::vector<std::string>{path("one/c.jpg"), path("one/c-small.jpg")}));
  for (int i = 0; i < 5; ++i) search_.on_delete(View::Direction::Backward);
  // A word that names no likeness sets no criterion, so the plain list of the collection comes
  // back.
  set_criterion("maybe");
  EXPECT_EQ(shown().size(), 5u);
  set_criterion("EXACT");
  set_criterion("none");
  EXPECT_EQ(shown().size(), 5u);
  // Each likeness was asked for once.
  EXPECT_EQ(asked_, (std::array<int, 2>{1, 1}));
}

TEST_F(DuplicatesCriterion, TheDetailsOfAFileInAGroupNameItsCopies) {
  set_criterion("e");
  search_.on_tab(View::Direction::Forward);
  search_.on_down();
  search_.on_down();  // a-backup.jpg
  // Wide enough that the details column has 120 columns and the path of the temporary folder is
  // not cut.
  term::Buffer buffer(term::Rect{0, 0, 300, 24});
  std::string direct;
  term::Frame frame{buffer, direct, std::nullopt};
  search_.draw(frame, buffer.area());
  std::string panel;
  for (const std::string& line : rows(buffer, term::Rect{180, 15, 120, 9})) panel += line + "\n";
  EXPECT_NE(panel.find("Copies"), std::string::npos) << panel;
  // The group has three files, so the selected one has two copies; the first of the others is
  // named.
  EXPECT_NE(panel.find("2, first " + path("one/a.jpg")), std::string::npos) << panel;
}

TEST(SearchTabLarge, CounterAndScrollbarAtSeventyThousandResults) {
  test::Catalogue catalogue({"big"});
  Folder& root = catalogue.root(0);
  for (int i = 0; i < 70'000; ++i) {
    // Rising times give the files a known order: row n of the results holds the file "f" followed
    // by n.
    test::add_file(root, {.name = "f" + std::to_string(i) + ".jpg", .seconds = i});
  }
  const Previewer previewer = test::no_pictures();
  SearchView search(catalogue.database(), previewer);
  search.update_files();
  // A step of the scrollbar stands for 1,000 rows: 70,000 / 1,000 = 70, and the last row, 69,999,
  // is at 69.
  EXPECT_EQ(search.scale(), 1000u);
  EXPECT_EQ(search.scrollbar().content_length, 70u);
  search.on_tab(View::Direction::Backward);
  search.on_end();
  EXPECT_EQ(search.scrollbar().position, 69u);
  search.on_begin();
  for (int i = 0; i < 4'600; ++i) search.on_page_down();  // row 45,999 after 4,599 pages
  // A page is ten rows, so 4,600 pages lead from row 0 to 46,000, and one step up gives 45,999.
  // Divided by the scale and rounded down, that is position 45.
  search.on_up();
  ASSERT_EQ(search.selected_row(), 45'999u);
  EXPECT_EQ(search.scrollbar().position, 45u);

  term::Buffer buffer(term::Rect{0, 0, 100, 12});
  std::string direct;
  term::Frame frame{buffer, direct, std::nullopt};
  search.draw(frame, buffer.area());
  // The last of the 12 rows is the counter and two are border, which leaves nine for files; the
  // selected one is at the bottom. Rows count from 0 but the counter from 1, hence 46000.
  const auto middle = rows(buffer, term::Rect{30, 0, 30, 12});
  EXPECT_TRUE(
      lines_are(middle, {"┌Photos──────────────────────▲", "│   f45991                   ║",
                         "│   f45992                   ║", "│   f45993                   ║",
                         "│   f45994                   ║", "│   f45995                   ║",
                         "│   f45996                   █", "│   f45997                   ║",
                         "│   f45998                   ║", "│>> f45999                   ║",
                         "└────────────────────────────▼", "        46000 / 70000         "}));
}

TEST(FileStem, DropsTheFolderAndTheLastExtension) {
  EXPECT_EQ(file_stem("/a/b/c.tar.gz"), "c.tar");
  // A dot at the start of the name does not begin an extension.
  EXPECT_EQ(file_stem("/a/.hidden"), ".hidden");
  EXPECT_EQ(file_stem("/a/plain"), "plain");
}

}  // namespace
}  // namespace plimo::cli::tui
