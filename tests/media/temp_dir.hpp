/*
 * Gives tests scratch space on disk plus whole-file reads and writes. Constructing the directory
 * object creates a uniquely named folder, `/` builds paths inside it, and the destructor deletes
 * the tree. Files written there through the two helpers therefore vanish when the owning scope
 * ends, also when a failed ASSERT returns early.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace plimo::testing {

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plimo-media-XXXXXX").string();
    // mkdtemp replaces the X characters in the buffer itself, so the pattern must be a mutable
    // string and is read back afterwards as the path.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }

  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  ~TempDir() {
    // The filesystem calls below report through an error code, since an exception leaving a
    // destructor would terminate the test program.
    std::error_code ignored;
    // Directories a test made unreadable must be opened again before they can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      // is_directory follows links, so without the symlink check permissions would change on a
      // linked directory outside this tree.
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
      }
    }
    std::filesystem::remove_all(path_, ignored);
  }

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  [[nodiscard]] std::filesystem::path operator/(std::string_view name) const {
    // An absolute name would replace the directory instead of extending it, so names must be
    // relative.
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `path`, replacing the file.
inline void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(content.data(), static_cast<std::streamsize>(content.size()));
  // A failed open also leaves the stream in a failed state, so this check covers it too.
  if (!stream) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

}  // namespace plimo::testing
