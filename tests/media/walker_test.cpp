#include "platform/walker.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/parallel.hpp"
#include "support/support.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

std::string_view name_of(EntryType type) {
  switch (type) {
    case EntryType::File:
      return "file";
    case EntryType::Directory:
      return "dir";
    case EntryType::Symlink:
      return "link";
    case EntryType::Other:
      return "other";
  }
  return "?";
}

// One line per item, relative to the root: "a/b.txt file", "locked dir error".
std::vector<std::string> walk_lines(const fs::path& root) {
  std::vector<std::string> lines;
  const Status status = walk(root, [&](WalkEntry&& entry) {
    std::string line = std::filesystem::path(entry.path).lexically_relative(root).string();
    line += " ";
    line += name_of(entry.type);
    if (entry.error) line += " error";
    lines.push_back(std::move(line));
  });
  EXPECT_TRUE(status.has_value()) << status.error().to_debug_string();
  return lines;
}

void make_tree(const fs::path& root, const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    fs::create_directories((root / file).parent_path());
    write_file(root / file, file);
  }
}

TEST(WalkerTest, DepthFirstInByteOrderWithoutHiddenEntries) {
  const TempDir root;
  make_tree(root.path(), {"b.txt", "A.txt", "a/z.jpg", "a/m/deep.png", "a/.thumbs/x.jpg",
                          ".hidden.jpg", ".cache/inside.jpg", "\xC3\xA9t\xC3\xA9.jpg", "a-b.jpg"});
  fs::create_directory(root / "empty");
  fs::create_directory_symlink(root / "a", root / "link");
  fs::create_symlink(root / "missing", root / "dangling");
  ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);

  // "A" (0x41) < "a" (0x61), "a" < "a-b.jpg", and the two-byte "é" (0xC3) comes after ASCII.
  const std::vector<std::string> expected = {
      "A.txt file",   "a dir",        "a/m dir",    "a/m/deep.png file",
      "a/z.jpg file", "a-b.jpg file", "b.txt file", "dangling link",
      "empty dir",    "link link",    "pipe other", "\xC3\xA9t\xC3\xA9.jpg file",
  };
  EXPECT_EQ(walk_lines(root.path()), expected);
}

TEST(WalkerTest, ARootWithATrailingSlashGivesTheSamePaths) {
  const TempDir root;
  make_tree(root.path(), {"x/y.jpg"});
  std::vector<fs::path> paths;
  const Status status =
      walk(root.path().string() + "/", [&](WalkEntry&& entry) { paths.push_back(entry.path); });
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(paths, (std::vector<fs::path>{root / "x", root / "x/y.jpg"}));
}

// The order the walk promises, computed one directory at a time on this thread.
void reference_walk(const fs::path& directory, const fs::path& root,
                    std::vector<std::string>& lines) {
  std::vector<fs::directory_entry> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (entry.path().filename().native().front() != '.') entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end(), [](const auto& left, const auto& right) {
    return left.path().filename().native() < right.path().filename().native();
  });
  for (const fs::directory_entry& entry : entries) {
    const bool is_directory = entry.is_directory() && !entry.is_symlink();
    lines.push_back(entry.path().lexically_relative(root).string() +
                    (is_directory ? " dir" : " file"));
    if (is_directory) reference_walk(entry.path(), root, lines);
  }
}

TEST(WalkerTest, ParallelReadingKeepsTheOrderOnTheCallingThread) {
  // A tree wide and deep enough for the pool to read many directories at once; the walk must
  // still come out in order, every time, and only on this thread.
  const TempDir root;
  std::vector<std::string> files;
  for (int top = 0; top < 12; ++top) {
    for (int middle = 0; middle < 8; ++middle) {
      for (int file = 0; file < 6; ++file) {
        files.push_back("d" + std::to_string(top * 7 % 12) + "/s" + std::to_string(middle) + "/f" +
                        std::to_string(file) + ".jpg");
      }
      files.push_back("d" + std::to_string(top) + "/s" + std::to_string(middle) +
                      "/deeper/still/x.png");
    }
  }
  make_tree(root.path(), files);
  std::vector<std::string> expected;
  reference_walk(root.path(), root.path(), expected);
  ASSERT_GT(expected.size(), files.size());

  const std::thread::id caller = std::this_thread::get_id();
  for (int run = 0; run < 5; ++run) {
    std::vector<std::string> lines;
    bool on_caller = true;
    const Status status = walk(root.path(), [&](WalkEntry&& entry) {
      on_caller = on_caller && std::this_thread::get_id() == caller;
      lines.push_back(fs::path(entry.path).lexically_relative(root.path()).string() +
                      (entry.type == EntryType::Directory ? " dir" : " file"));
    });
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(lines, expected) << "run " << run;
    EXPECT_TRUE(on_caller);
  }
}

// A path of `levels` directories "d", each beside a directory "e" that holds a file: on its way
// down the walk leaves a directory on every level with a subdirectory still to open.
std::string deep_tree(const fs::path& root, int levels) {
  std::string path;
  for (int level = 0; level < levels; ++level) {
    fs::create_directories(root / path / "e");
    write_file(root / path / "e/f.jpg", "f");
    path += path.empty() ? "d" : "/d";
  }
  fs::create_directories(root / path);
  return path;
}

// The descriptors the process holds.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(WalkerTest, ATreeDeeperThanTheDirectoriesKeptOpenIsWalkedWhole) {
  // Directories are opened relative to their parent, which stays open until its subdirectories
  // are opened; past a budget they are opened from the root, so a deep tree does not cost a
  // descriptor a level.
  constexpr int kLevels = 200;
  const TempDir root;
  deep_tree(root.path(), kLevels);
  std::vector<std::string> expected;
  reference_walk(root.path(), root.path(), expected);

  // On one thread, the walk reads each directory when it comes to it; on the pool, ahead.
  for (const std::size_t threads : {std::size_t{1}, std::size_t{64}}) {
    SCOPED_TRACE(threads);
    const std::size_t before = open_descriptors();
    std::size_t most = before;
    std::vector<std::string> lines;
    const ParallelismLimit limit(threads);
    const Status status = walk(root.path(), [&](WalkEntry&& entry) {
      most = std::max(most, open_descriptors());
      lines.push_back(fs::path(entry.path).lexically_relative(root.path()).string() +
                      (entry.type == EntryType::Directory ? " dir" : " file"));
    });
    EXPECT_TRUE(status.has_value());
    EXPECT_EQ(lines, expected);
    EXPECT_LT(most - before, static_cast<std::size_t>(kLevels));
    EXPECT_EQ(open_descriptors(), before);
  }
}

// On one thread the walk reads a directory only when it comes to it, after the
// visitor has been handed it: the visitor swaps a path for a symbolic link out of the tree in
// between, as a user could while the walk runs. The link is never followed: the directory is an
// error item, and nothing from outside is walked.
TEST(WalkerTest, ADirectorySwappedForALinkAfterItsListingIsNotEntered) {
  struct Case {
    const char* name;
    int levels;        // directories above "target", each kept open or not
    bool swap_parent;  // the link replaces the parent of "target", else "target" itself
  };

  const Case cases[] = {
      {"below the root", 0, false},
      {"below a directory kept open", 2, false},
      {"below directories opened from the root", 200, false},
      {"its parent, below directories opened from the root", 200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir root;
    const TempDir outside;
    make_tree(outside.path(), {"secret.jpg", "target/secret.jpg"});
    const std::string above = deep_tree(root.path(), c.levels);
    const fs::path parent = root / above;
    make_tree(parent, {"target/inside.jpg", "zz.jpg"});
    const fs::path target = parent / "target";
    const fs::path swapped = c.swap_parent ? parent : target;

    std::vector<WalkEntry> entries;
    const ParallelismLimit one_thread(1);
    const Status status = walk(root.path(), [&](WalkEntry&& entry) {
      if (entry.path == target.native() && !entry.error) {
        fs::rename(swapped, outside / "moved");
        fs::create_directory_symlink(c.swap_parent ? outside.path() : outside / "target", swapped);
      }
      entries.push_back(std::move(entry));
    });
    EXPECT_TRUE(status.has_value());
    const auto at = std::find_if(entries.begin(), entries.end(), [&](const WalkEntry& entry) {
      return entry.path == target.native();
    });
    ASSERT_NE(at, entries.end());
    ASSERT_NE(std::next(at), entries.end());
    EXPECT_EQ(std::next(at)->path, target.native());
    EXPECT_EQ(std::next(at)->type, EntryType::Directory);
    EXPECT_TRUE(std::next(at)->error);
    for (const WalkEntry& entry : entries) {
      EXPECT_EQ(entry.path.find("secret"), std::string::npos) << entry.path;
      EXPECT_EQ(entry.path.find("inside"), std::string::npos) << entry.path;
    }
    // The walk goes on after it.
    EXPECT_NE(std::find_if(at, entries.end(),
                           [&](const WalkEntry& entry) {
                             return entry.path == (parent / "zz.jpg").native();
                           }),
              entries.end());
  }
}

TEST(WalkerTest, AnExceptionFromTheVisitorStopsTheWalk) {
  const TempDir root;
  std::vector<std::string> files;
  for (int i = 0; i < 40; ++i) files.push_back("d" + std::to_string(i) + "/e/f.jpg");
  make_tree(root.path(), files);
  int visited = 0;
  EXPECT_THROW(
      {
        const Status status = walk(root.path(), [&](WalkEntry&&) {
          if (++visited == 5) throw std::runtime_error("enough");
        });
      },
      std::runtime_error);
  EXPECT_EQ(visited, 5);
}

TEST(WalkerTest, AnUnreadableDirectoryIsReportedAsAnErrorItem) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  const TempDir root;
  make_tree(root.path(), {"locked/secret.jpg", "open/photo.jpg"});
  ASSERT_EQ(chmod((root / "locked").c_str(), 0), 0);

  std::vector<WalkEntry> entries;
  const Status status =
      walk(root.path(), [&](WalkEntry&& entry) { entries.push_back(std::move(entry)); });
  ASSERT_TRUE(status.has_value());
  ASSERT_EQ(entries.size(), 4U);
  EXPECT_EQ(entries[0].path, root / "locked");
  EXPECT_FALSE(entries[0].error);
  EXPECT_EQ(entries[1].path, root / "locked");
  EXPECT_EQ(entries[1].type, EntryType::Directory);
  EXPECT_EQ(entries[1].error, std::errc::permission_denied);
  EXPECT_EQ(entries[2].path, root / "open");
  EXPECT_EQ(entries[3].path, root / "open/photo.jpg");
}

TEST(WalkerTest, ARootThatCannotBeListedFailsWithIo) {
  const TempDir root;
  write_file(root / "file.jpg", "x");
  fs::create_directory_symlink(root / "nowhere", root / "dangling");
  for (const fs::path& path : {root / "missing", root / "file.jpg", root / "dangling"}) {
    SCOPED_TRACE(path);
    bool visited = false;
    const Status status = walk(path, [&](WalkEntry&&) { visited = true; });
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().kind(), ErrorKind::Io);
    EXPECT_FALSE(visited);
  }
}

TEST(WalkerTest, TheStatusOfTheEntriesAskedForComesWithThem) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> size;  // none: no status; else the size of a regular file
    bool regular = false;
  };

  const TempDir root;
  write_file(root / "a.xmp", "12345");
  write_file(root / "b.txt", "123");
  write_file(root / "sub/c.xmp", "1234567");
  fs::create_directory(root / "folder.xmp");
  fs::create_symlink(root / "a.xmp", root / "link.xmp");
  fs::create_symlink(root / "missing", root / "dangling.xmp");
  fs::create_directory_symlink(root / "sub", root / "sublink.xmp");
  ASSERT_EQ(mkfifo((root / "pipe.xmp").c_str(), 0600), 0);
  const timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 250}};
  ASSERT_EQ(utimensat(AT_FDCWD, (root / "a.xmp").c_str(), times, 0), 0);

  const Case cases[] = {
      {"a.xmp", 5, true},
      {"b.txt", std::nullopt},         // not asked for
      {"dangling.xmp", std::nullopt},  // nothing there
      {"folder.xmp", std::nullopt},    // directories are not asked about
      {"link.xmp", 5, true},           // followed
      {"pipe.xmp", std::nullopt},      // the directory gives its type: not asked about
      {"sub", std::nullopt},
      {"sub/c.xmp", 7, true},
      {"sublink.xmp", 0, false},  // followed, to a directory
  };
  const auto xmp = [](std::string_view name) { return name.ends_with(".xmp"); };
  for (const std::size_t threads : {std::size_t{1}, std::size_t{64}}) {
    SCOPED_TRACE(threads);
    const ParallelismLimit limit(threads);
    std::vector<WalkEntry> entries;
    const Status status =
        walk(root.path(), [&](WalkEntry&& entry) { entries.push_back(std::move(entry)); }, {xmp});
    ASSERT_TRUE(status.has_value());
    ASSERT_EQ(entries.size(), std::size(cases));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.name);
      EXPECT_EQ(entries[i].path, (root / c.name).native());
      ASSERT_EQ(entries[i].status.has_value(), c.size.has_value());
      if (!c.size) continue;
      EXPECT_EQ(entries[i].status->regular, c.regular);
      if (c.regular) {
        EXPECT_EQ(entries[i].status->size, *c.size);
      }
    }
    EXPECT_EQ(entries[0].status->modified, 1'600'000'000'000'000'250);
  }
}

TEST(WalkerTest, AWalkStartedAheadGivesWhatAWalkGives) {
  const TempDir root;
  std::vector<std::string> files;
  for (int top = 0; top < 10; ++top) {
    for (int file = 0; file < 5; ++file) {
      files.push_back("d" + std::to_string(top) + "/s/f" + std::to_string(file) + ".jpg");
    }
  }
  make_tree(root.path(), files);
  std::vector<std::string> expected;
  reference_walk(root.path(), root.path(), expected);
  const auto line_of = [&root](const WalkEntry& entry) {
    return fs::path(entry.path).lexically_relative(root.path()).string() +
           (entry.type == EntryType::Directory ? " dir" : " file");
  };

  for (const std::size_t threads : {std::size_t{1}, std::size_t{64}}) {
    SCOPED_TRACE(threads);
    const ParallelismLimit limit(threads);
    DirectoryWalk ahead(root.path(), {nullptr, Reading::Ahead});
    std::vector<std::string> lines;
    const Status status = ahead.visit([&](WalkEntry&& entry) { lines.push_back(line_of(entry)); });
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(lines, expected);
    // A walk is visited once.
    EXPECT_FALSE(ahead.visit([&](WalkEntry&&) { ADD_FAILURE(); }).has_value());
  }

  // A walk dropped unvisited stops reading, and one of a root that cannot be read fails when
  // it is visited.
  { const DirectoryWalk dropped(root.path(), {nullptr, Reading::Ahead}); }
  DirectoryWalk missing(root / "missing");
  const Status status = missing.visit([&](WalkEntry&&) { ADD_FAILURE(); });
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().kind(), ErrorKind::Io);
}

TEST(WalkerTest, ADirectoryRemovedAfterTheWalkStartedIsAnErrorItemOrWhatItHeldWhenRead) {
  // The walk lists the root when it starts. A directory removed before the walk reads it is an
  // error item, never passed over as though it had not been there; the pool may read it before
  // or while it goes, and then gives what it held at that moment, with an error item when its
  // reading failed on the way.
  const TempDir root;
  make_tree(root.path(), {"gone/a.jpg", "gone/b.jpg", "kept/c.jpg"});
  for (const std::size_t threads : {std::size_t{1}, std::size_t{64}}) {
    SCOPED_TRACE(threads);
    make_tree(root.path(), {"gone/a.jpg", "gone/b.jpg"});
    const ParallelismLimit limit(threads);
    DirectoryWalk ahead(root.path(), {nullptr, Reading::Ahead});
    fs::remove_all(root / "gone");
    std::vector<WalkEntry> entries;
    const Status status =
        ahead.visit([&](WalkEntry&& entry) { entries.push_back(std::move(entry)); });
    ASSERT_TRUE(status.has_value());
    ASSERT_GE(entries.size(), 3U);
    EXPECT_EQ(entries[0].path, root / "gone");
    EXPECT_FALSE(entries[0].error);
    std::vector<std::string> rest;
    for (std::size_t i = 1; i < entries.size(); ++i) {
      rest.push_back(fs::path(entries[i].path).lexically_relative(root.path()).string() +
                     (entries[i].error ? " error" : ""));
    }
    const std::vector<std::string> kept = {"kept", "kept/c.jpg"};
    ASSERT_GE(rest.size(), kept.size());
    EXPECT_TRUE(std::equal(kept.rbegin(), kept.rend(), rest.rbegin()));
    rest.resize(rest.size() - kept.size());
    if (threads == 1) {
      // Read only when the visit comes to it.
      EXPECT_EQ(rest, std::vector<std::string>{"gone error"});
      EXPECT_EQ(entries[1].error, std::errc::no_such_file_or_directory);
    } else {
      // Read in the middle of its removal, it may fail after giving some of its entries.
      if (!rest.empty() && rest.front() == "gone error") rest.erase(rest.begin());
      const std::vector<std::string> whole = {"gone/a.jpg", "gone/b.jpg"};
      EXPECT_TRUE(std::includes(whole.begin(), whole.end(), rest.begin(), rest.end()))
          << testing::PrintToString(rest);
    }
  }
}

TEST(WalkerTest, AnEmptyRootGivesNothing) {
  const TempDir root;
  EXPECT_TRUE(walk_lines(root.path()).empty());
}

}  // namespace
}  // namespace plimo
