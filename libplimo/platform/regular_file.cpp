#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/handle.hpp"

namespace plimo {

namespace {

enum class Whole : std::uint8_t { Required, HeadOnly };

Result<std::vector<char>> read_regular(const std::filesystem::path& path, std::uint64_t limit,
                                       Whole whole) {
  const auto io_error = [&path](int code) {
    return fail(Error::io(std::error_code(code, std::generic_category()), path.native()));
  };
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor < 0) return io_error(errno);
  const Descriptor owner(descriptor);

  struct stat status {};

  if (fstat(descriptor, &status) != 0) return io_error(errno);
  if (S_ISDIR(status.st_mode)) return io_error(EISDIR);
  if (!S_ISREG(status.st_mode)) {
    return fail(Error(ErrorKind::Io,
                      ErrorCause::text(fmt::format("`{}` is not a regular file", path.native()))));
  }
  auto size = static_cast<std::uint64_t>(status.st_size);
  if (whole == Whole::HeadOnly) size = std::min(size, limit);
  if (size > limit) {
    return fail(Error(ErrorKind::Io, ErrorCause::text(fmt::format("`{}` is larger than {} MiB",
                                                                  path.native(), limit >> 20U))));
  }
  std::vector<char> content(size);
  std::size_t length = 0;
  while (length < content.size()) {
    const ssize_t got = ::read(descriptor, content.data() + length, content.size() - length);
    if (got < 0) {
      if (errno == EINTR) continue;
      return io_error(errno);
    }
    if (got == 0) break;  // the file shrank while it was read
    length += static_cast<std::size_t>(got);
  }
  content.resize(length);
  return content;
}

}  // namespace

Result<std::vector<char>> read_regular_file(const std::filesystem::path& path,
                                            std::uint64_t max_size) {
  return read_regular(path, max_size, Whole::Required);
}

Result<std::vector<char>> read_regular_file_head(const std::filesystem::path& path,
                                                 std::size_t length) {
  return read_regular(path, length, Whole::HeadOnly);
}

}  // namespace plimo
