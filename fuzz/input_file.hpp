#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace plimo::fuzz {

// A file in a directory private to this process (mode 0700 under the temporary directory),
// rewritten with each input, for readers that take a path. The directory goes at exit.
class InputFile {
 public:
  // `name` is the file's name inside the directory; readers that look at the extension get
  // the one they expect.
  explicit InputFile(const std::string& name);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Replaces the file's content with `data` and gives its path.
  const std::filesystem::path& write(const std::uint8_t* data, std::size_t size);

  [[nodiscard]] const std::filesystem::path& directory() const noexcept { return directory_; }

 private:
  std::filesystem::path directory_;
  std::filesystem::path path_;
};

}  // namespace plimo::fuzz
