/*
 * Exercises the folder tree: how it is walked, searched, pruned and sorted, and how one path is
 * judged to lie under another. `add_folder` hands back the folder it added, so test trees are
 * built by chaining calls downwards, while `datas` supplies files with bare names that `add_file`
 * places under their folder's path. `names` drains an iterator into a list, so that a walk can be
 * compared as a whole.
 */
#include "model/folder.hpp"

#include <gtest/gtest.h>

namespace plimo {
namespace {

namespace fs = std::filesystem;

file::Datas datas(const char* name, std::int64_t seconds = 0) {
  file::Datas d;
  d.filename = name;
  d.name = name;
  d.time = clamp_date_time(seconds);
  return d;
}

// Names are copied out as strings, so the list may outlive the folder. The folder itself must last
// through the call, as a temporary like `sample()` does until the end of its full expression.
std::vector<std::string> names(FileIterator it) {
  std::vector<std::string> out;
  while (const File* file = it.next()) out.push_back(file->name.str());
  // Once finished it stays finished.
  EXPECT_EQ(it.next(), nullptr);
  return out;
}

// root: a1 a2, A/ b1, B/ c1
Folder sample() {
  Folder root("/photos", 1);
  root.add_file(datas("a1"), std::nullopt);
  root.add_file(datas("a2"), std::nullopt);
  root.add_folder({"A", 2}).add_file(datas("b1"), std::nullopt);
  root.add_folder({"B", 3}).add_file(datas("c1"), std::nullopt);
  return root;
}

TEST(FolderTest, IterationIsPostOrder) {
  // Subfolders are walked before a folder's own files, so b1 and c1 come ahead of a1 and a2
  // although the root's files were added first.
  EXPECT_EQ(names(sample().iter()), (std::vector<std::string>{"b1", "c1", "a1", "a2"}));
}

TEST(FolderTest, IterationSkipsEmptySubtreesAnywhere) {
  Folder root("/r", 1);
  Folder& first = root.add_folder({"1", 2});
  first.add_file(datas("x"), std::nullopt);
  root.add_folder({"2", 3}).add_folder({"2a", 4}).add_folder({"2b", 5});  // only empty folders
  root.add_folder({"3", 6});
  // Both additions below go through `last` before the root gains another folder, so the reference
  // need not survive growth of the root's list.
  Folder& last = root.add_folder({"4", 7});
  last.add_folder({"deep", 8}).add_file(datas("y"), std::nullopt);
  last.add_file(datas("z"), std::nullopt);
  root.add_folder({"5", 9});
  EXPECT_EQ(names(root.iter()), (std::vector<std::string>{"x", "y", "z"}));

  Folder empty("/e", 1);
  empty.add_folder({"a", 2}).add_folder({"b", 3});
  EXPECT_TRUE(names(empty.iter()).empty());
}

TEST(FolderTest, IterationBeyondTenLevels) {
  Folder root("/r", 1);
  Folder* folder = &root;
  for (int level = 0; level < 14; ++level) {
    // Moves into the folder just added, so level 0 lies one step below the root and level 13
    // fourteen steps. Post-order starts at the bottom: f13 first, f0 last.
    folder = &folder->add_folder({std::to_string(level), level + 2});
    folder->add_file(datas(("f" + std::to_string(level)).c_str()), std::nullopt);
  }
  const auto got = names(root.iter());
  ASSERT_EQ(got.size(), 14u);
  EXPECT_EQ(got.front(), "f13");
  EXPECT_EQ(got.back(), "f0");

  std::size_t count = 0;
  for (const File& file : root.iter()) {
    EXPECT_FALSE(file.name.empty());
    ++count;
  }
  EXPECT_EQ(count, 14u);
}

TEST(FolderTest, GetAllFilesMutIsPreOrder) {
  Folder root = sample();
  std::vector<std::string> got;
  // The opposite order to `iter()`: here a folder's own files precede those of its subfolders.
  for (File* file : root.get_all_files_mut([](const File&) { return true; })) {
    got.push_back(file->name.str());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a1", "a2", "b1", "c1"}));
  EXPECT_EQ(root.get_all_files_mut([](const File& f) { return f.name.view()[0] == 'c'; }).size(),
            1u);
}

TEST(FolderTest, AddJoinsPathsAndLookupsFindTheFirst) {
  Folder root = sample();
  EXPECT_EQ(root.folders()[0].path(), fs::path("/photos/A"));
  EXPECT_EQ(root.folders()[0].files()[0].filename.native(), "/photos/A/b1");
  EXPECT_EQ(root.folder_index("B"), 1u);
  // Names match whole and by case: "b" does not find B, and "a" below does not find a1 or a2.
  EXPECT_EQ(root.folder("b"), nullptr);
  const auto found = root.file("a2");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, 1u);
  EXPECT_FALSE(root.file("a"));
  // One mark takes a1 alone, and a2 moves up to index 0. Removing folder 0 likewise brings B to
  // the front.
  root.remove_files({true});
  EXPECT_EQ(root.files()[0].name, "a2");
  root.remove_folder(0);
  EXPECT_EQ(root.folders()[0].name(), "B");
  EXPECT_EQ(Folder("/", 1).name(), "");
  EXPECT_EQ(Folder("/photos/", 1).name(), "photos");
}

TEST(FolderTest, RemoveFilesTakesTheMarkedOnesAndKeepsTheOrderOfTheRest) {
  Folder root("/r", 1);
  for (const char* name : {"f0", "f1", "f2", "f3", "f4"}) root.add_file(datas(name), std::nullopt);
  // A mark list shorter than the files leaves the files past its end alone.
  root.remove_files({true, false, true, true});
  // Marks 0, 2 and 3 take f0, f2 and f3. f1 is marked false, and f4 at index 4 has no mark among
  // the four, so both stay.
  ASSERT_EQ(root.files().size(), 2u);
  EXPECT_EQ(root.files()[0].name, "f1");
  EXPECT_EQ(root.files()[1].name, "f4");
  EXPECT_EQ(root.files()[1].filename.native(), "/r/f4");
  root.remove_files({});
  EXPECT_EQ(root.files().size(), 2u);
  root.remove_files({true, true});
  EXPECT_TRUE(root.files().empty());
}

TEST(FolderTest, SortOrdersFilesByTimeAndFoldersByBytes) {
  Folder root("/r", 1);
  for (const char* name : {"b", "B", "a"}) root.add_folder({name, 2});
  root.add_file(datas("late", 20), std::nullopt);
  root.add_file(datas("z-early", 10), std::nullopt);
  root.add_file(datas("a-early", 10), std::nullopt);
  // Before the sort index 0 is still "b", the first folder added. After it "b" is at index 2,
  // where its files are checked to show that sorting reaches into subfolders.
  root.folders_mut()[0].add_file(datas("2", 2), std::nullopt);
  root.folders_mut()[0].add_file(datas("1", 1), std::nullopt);
  root.sort();
  std::vector<std::string_view> folder_names;
  for (const Folder& folder : root.folders()) folder_names.push_back(folder.name());
  // Byte order puts capitals first: B is 0x42, a is 0x61, b is 0x62.
  EXPECT_EQ(folder_names, (std::vector<std::string_view>{"B", "a", "b"}));
  // Both early files have time 10, so the path decides between them.
  EXPECT_EQ(root.files()[0].name, "a-early");
  EXPECT_EQ(root.files()[1].name, "z-early");
  EXPECT_EQ(root.folders()[2].files()[0].name, "1");
}

TEST(FolderTest, StartsWithPathComparesWholeComponents) {
  EXPECT_TRUE(starts_with_path("/photos/2021/a.jpg", "/photos"));
  EXPECT_TRUE(starts_with_path("/photos/2021/a.jpg", "/photos/"));
  EXPECT_TRUE(starts_with_path("/photos", "/photos"));
  // A plain text prefix would accept this one, since "/photos-old" begins with "/photos".
  EXPECT_FALSE(starts_with_path("/photos-old/a.jpg", "/photos"));
  EXPECT_FALSE(starts_with_path("/Photos/a.jpg", "/photos"));
  EXPECT_FALSE(starts_with_path("/photos", "/photos/2021"));
}

}  // namespace
}  // namespace plimo
