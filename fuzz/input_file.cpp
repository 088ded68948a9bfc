#include "input_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace plimo::fuzz {

InputFile::InputFile(const std::string& name) {
  std::string pattern = (std::filesystem::temp_directory_path() / "plimo-fuzz-XXXXXX").native();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  directory_ = pattern;
  path_ = directory_ / name;
}

InputFile::~InputFile() {
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

const std::filesystem::path& InputFile::write(const std::uint8_t* data, std::size_t size) {
  // A new file each time: a reader that replaced or chmod-ed it must not change the next run.
  ::unlink(path_.c_str());
  const int descriptor = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (descriptor < 0) std::abort();
  std::size_t written = 0;
  while (written < size) {
    const ssize_t count = ::write(descriptor, data + written, size - written);
    if (count <= 0) std::abort();
    written += static_cast<std::size_t>(count);
  }
  ::close(descriptor);
  return path_;
}

}  // namespace plimo::fuzz
