// The program over a tree of damaged files, hostile names and unreadable places, as an
// unprivileged user: no crash, one line per problem, every sound file kept, and nothing
// written outside the data and cache directories.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/media_fixtures.hpp"
#include "support/support.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::write_file;

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1U) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  return ~crc;
}

std::string big_endian(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) {
    bytes[static_cast<std::size_t>(i)] =
        static_cast<char>((value >> (24U - 8U * static_cast<unsigned>(i))) & 0xFFU);
  }
  return bytes;
}

// A PNG whose header, with a valid checksum, states a picture of width x height.
std::string png_header(std::uint32_t width, std::uint32_t height) {
  const std::string chunk = "IHDR" + big_endian(width) + big_endian(height) + "\x08\x02\0\0\0"s;
  return "\x89PNG\r\n\x1a\n"s + big_endian(13) + chunk + big_endian(crc32(chunk));
}

std::string random_bytes(std::size_t size) {
  std::mt19937 generator(11);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFFU);
  return bytes;
}

// An EBML header naming Matroska, then a segment whose information element claims 2^56 - 2
// bytes, the largest size an element can state.
std::string matroska_with_huge_element() {
  const std::string header =
      "\x1a\x45\xdf\xa3\xa3"
      "\x42\x86\x81\x01\x42\xf7\x81\x01\x42\xf2\x81\x04\x42\xf3\x81\x08"
      "\x42\x82\x88matroska\x42\x87\x81\x04\x42\x85\x81\x02"s;
  const std::string segment = "\x18\x53\x80\x67\x01\xff\xff\xff\xff\xff\xff\xff"s;
  const std::string info = "\x15\x49\xa9\x66\x01\xff\xff\xff\xff\xff\xff\xfe"s;
  const std::string title = "\x7b\xa9\x01\xff\xff\xff\xff\xff\xff\xfe" + std::string(64, 'x');
  return header + segment + info + title;
}

// ThreadSanitizer's runtime makes a file of its own in TMPDIR as every program starts
// (tsan.rodata.PID) and removes it at once, which changes the directory's time: under it, what
// TMPDIR holds is still compared, its time not.
#if defined(__SANITIZE_THREAD__)
constexpr bool kRuntimeWritesTmpdir = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kRuntimeWritesTmpdir = true;
#else
constexpr bool kRuntimeWritesTmpdir = false;
#endif
#else
constexpr bool kRuntimeWritesTmpdir = false;
#endif

// Every path below `root` with its size and modification time, except below `skip`; of the
// directory `untimed` the entries are listed, its own time not.
std::vector<std::string> listing(const fs::path& root, const std::vector<fs::path>& skip,
                                 const fs::path& untimed = {}) {
  std::vector<std::string> entries;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (std::find(skip.begin(), skip.end(), it->path()) != skip.end()) {
      it.disable_recursion_pending();
      continue;
    }

    struct stat status {};

    ::lstat(it->path().c_str(), &status);
    const std::string time = it->path() == untimed ? std::string("-")
                                                   : std::to_string(status.st_mtim.tv_sec) + "." +
                                                         std::to_string(status.st_mtim.tv_nsec);
    entries.push_back(it->path().native() + " " + std::to_string(status.st_size) + " " + time +
                      " " + std::to_string(status.st_mode));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::size_t count_lines_with(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (std::string_view(text).substr(start, end - start).find(needle) != std::string_view::npos) {
      ++count;
    }
    start = end + 1;
  }
  return count;
}

class HostileTreeTest : public testing::Test {
 protected:
  test::TempDir home_;
  fs::path media_ = home_ / "media";

  // The program under test; a copy inside the test's directory once `copy_program` ran.
  fs::path program_;

  test::ProcessResult run(std::vector<std::string> args) {
    if (program_.empty()) {
      const char* program = std::getenv("PLIMO_CLI");
      EXPECT_NE(program, nullptr) << "PLIMO_CLI names the program under test";
      program_ = program ? program : "plimo-cli";
    }
    args.insert(args.begin(), program_.native());
    return test::run_process(args,
                             {{"HOME", home_.path().native()},
                              {"XDG_DATA_HOME", (home_ / "data").native()},
                              {"XDG_CACHE_HOME", (home_ / "cache").native()},
                              {"XDG_STATE_HOME", (home_ / "state").native()},
                              {"TMPDIR", (home_ / "tmp").native()}},
                             home_ / "cwd");
  }

  // The build tree may lie where another user cannot reach (a private temporary directory): the
  // unprivileged runs use a copy of the program and of its codec module, made inside the test's
  // own directory.
  void copy_program() {
    const char* program = std::getenv("PLIMO_CLI");
    ASSERT_NE(program, nullptr) << "PLIMO_CLI names the program under test";
    const fs::path source(program);
    fs::create_directories(home_ / "bin");
    fs::copy_file(source, home_ / "bin" / source.filename());
    const fs::path module = source.parent_path() / "plimo_media.so";
    if (fs::exists(module)) fs::copy_file(module, home_ / "bin/plimo_media.so");
    program_ = home_ / "bin" / source.filename();
  }

  // The tree: a few sound files, then every kind of damage and hostile name.
  void make_tree() {
    fs::create_directories(media_ / "sub");
    fs::create_directories(home_ / "cwd");
    fs::create_directories(home_ / "tmp");
    test::write_jpeg(media_ / "good.jpg", 16, 8);
    test::tag_image(media_ / "good.jpg", {"2021:07:04 10:00:00", std::nullopt, std::nullopt});
    test::write_png(media_ / "sub/good.png", 8, 8);
    write_file(media_ / "sub/good.gpx",
               "<gpx><trk><trkseg><trkpt lat=\"48.5\" lon=\"2.5\">"
               "<time>2021-07-04T10:00:00Z</time></trkpt></trkseg></trk></gpx>");
    // Sound pictures under hostile names.
    test::write_jpeg(media_ / "new\nline.jpg", 8, 8);
    test::write_jpeg(media_ / "esc\x1b]0;owned\x07\x1b[31mred.jpg", 8, 8);
    test::write_jpeg(media_ / "bad\xff\xfe.jpg", 8, 8);

    const std::string jpeg = test::read_file(media_ / "good.jpg");
    write_file(media_ / "zero.jpg", "");
    write_file(media_ / "truncated.jpg", jpeg.substr(0, 100));
    write_file(media_ / "random.jpg", random_bytes(3000));
    write_file(media_ / "corrupt.png", "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR" + random_bytes(40));
    write_file(media_ / "huge.png", png_header(100000, 100000));
    write_file(media_ / "corrupt.avif",
               "\0\0\0\x1c"
               "ftypavif\0\0\0\0avifmif1miaf"s +
                   random_bytes(200));
    write_file(media_ / "corrupt.jxl", "\xff\x0a"s + random_bytes(100));
    write_file(media_ / "boxed.jxl", "\0\0\0\x0cJXL \r\n\x87\n"s + random_bytes(100));
    write_file(media_ / "not-xml.gpx", "this is <not> xml & never was");
    write_file(media_ / "huge-element.mkv", matroska_with_huge_element());

    write_file(media_ / "unreadable.jpg", jpeg);
    fs::create_directories(media_ / "locked");
    write_file(media_ / "locked/inside.jpg", jpeg);
    fs::create_symlink("loop", media_ / "loop");
    fs::create_symlink(".", media_ / "cycle");
  }
};

TEST_F(HostileTreeTest, UpdateMetadataAndThumbnailsKeepEverySoundFileAndWriteNowhereElse) {
  make_tree();
  copy_program();
  ASSERT_EQ(run({"init", "-n", "Hostile"}).status, 0);
  const auto added = run({"add", "-n", "Media", "-p", media_.native()});
  ASSERT_EQ(added.status, 0) << added.err;
  test::open_to_all(home_.path());
  fs::permissions(media_ / "unreadable.jpg", fs::perms::none);
  fs::permissions(media_ / "locked", fs::perms::none);
  const fs::path untimed = kRuntimeWritesTmpdir ? home_ / "tmp" : fs::path();
  const auto before = listing(home_.path(), {home_ / "data", home_ / "cache"}, untimed);

  // As a user for whom the permissions hold; the outcomes go to files the test reads after.
  const int status = test::run_unprivileged([this] {
    int failures = 0;
    for (const char* command : {"update", "metadata", "thumbnails"}) {
      const auto result = run({"-v", command, "-n", "Media"});
      write_file(home_ / "cwd" / (std::string(command) + ".err"), result.err);
      write_file(home_ / "cwd" / (std::string(command) + ".status"), std::to_string(result.status));
      failures += result.status != 0 ? 1 : 0;
    }
    return failures;
  });
  ASSERT_GE(status, 0) << "the unprivileged child did not end normally";

  for (const char* command : {"update", "metadata", "thumbnails"}) {
    SCOPED_TRACE(command);
    const std::string err = test::read_file(home_ / "cwd" / (std::string(command) + ".err"));
    EXPECT_EQ(test::read_file(home_ / "cwd" / (std::string(command) + ".status")), "0") << err;
    // No escape sequence reaches the terminal, and a newline in a name fakes no line.
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    EXPECT_EQ(err.find('\xff'), std::string::npos) << err;
    EXPECT_EQ(count_lines_with(err, "line.jpg"), count_lines_with(err, "new\\x0aline.jpg")) << err;
    // Each problem is told once.
    for (const char* name : {"unreadable.jpg", "`locked`", "not-xml.gpx", "bad\\xff\\xfe.jpg"}) {
      EXPECT_LE(count_lines_with(err, name), 1u) << name << "\n" << err;
    }
  }
  const std::string update_err = test::read_file(home_ / "cwd/update.err");
  EXPECT_EQ(count_lines_with(update_err, "unreadable.jpg"), 1u) << update_err;
  EXPECT_EQ(count_lines_with(update_err, "locked"), 1u) << update_err;

  const fs::path database = home_ / "data/plimo/collections.db3";
  EXPECT_EQ(test::query_rows(database, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  const auto names = test::query_rows(database, "SELECT filename FROM Files ORDER BY filename");
  for (const std::string expected : {"good.jpg", "good.png", "good.gpx", "new\nline.jpg",
                                     "esc\x1b]0;owned\x07\x1b[31mred.jpg"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
  // The sound pictures have their thumbnails, whatever failed beside them.
  const fs::path thumbnails = home_ / "cache/plimo/thumbnails/Media/media";
  EXPECT_TRUE(fs::exists(thumbnails / "good.avif"));
  // sub/good.png shares its stem with sub/good.gpx: its thumbnail has its full name.
  EXPECT_TRUE(fs::exists(thumbnails / "sub/good.png.avif"));
  // Nothing is written outside the data and cache directories but the test's own result files.
  auto after = listing(home_.path(), {home_ / "data", home_ / "cache"}, untimed);
  std::erase_if(after, [this](const std::string& entry) {
    return entry.starts_with((home_ / "cwd").native() + "/");
  });
  std::erase_if(after, [this](const std::string& entry) {
    return entry.starts_with((home_ / "cwd").native() + " ");
  });
  auto before_without_cwd = before;
  std::erase_if(before_without_cwd, [this](const std::string& entry) {
    return entry.starts_with((home_ / "cwd").native() + " ");
  });
  EXPECT_EQ(after, before_without_cwd);
  std::vector<std::string> in_cwd;
  for (const auto& entry : fs::directory_iterator(home_ / "cwd")) {
    in_cwd.push_back(entry.path().filename().native());
  }
  std::sort(in_cwd.begin(), in_cwd.end());
  EXPECT_EQ(in_cwd, (std::vector<std::string>{"metadata.err", "metadata.status", "thumbnails.err",
                                              "thumbnails.status", "update.err", "update.status"}));
}

TEST_F(HostileTreeTest, CollectionNamesThatAreNotFolderNamesAreRefused) {
  fs::create_directories(media_);
  fs::create_directories(home_ / "cwd");
  ASSERT_EQ(run({"init", "-n", "Hostile"}).status, 0);
  const auto before = listing(home_.path(), {home_ / "data/plimo"});
  for (const char* name : {"..", "a/b", "", ".", "../../escape"}) {
    SCOPED_TRACE(name);
    const auto result = run({"add", "-n", name, "-p", media_.native()});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("cannot name a thumbnails folder"), std::string::npos) << result.err;
  }
  EXPECT_EQ(
      test::query_rows(home_ / "data/plimo/collections.db3", "SELECT count(*) FROM Collections"),
      std::vector<std::string>{"0"});
  EXPECT_EQ(listing(home_.path(), {home_ / "data/plimo"}), before);
}

}  // namespace
}  // namespace plimo
