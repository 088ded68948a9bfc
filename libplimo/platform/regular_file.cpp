#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/handle.hpp"

namespace plimo {

Result<RegularFile> open_regular_file(const std::filesystem::path& path, std::uint64_t max_size) {
  const auto io_error = [&path](int code) {
    return fail(Error::io(std::error_code(code, std::generic_category()), path.native()));
  };
  // Why a file of this type is not read; none for a regular file.
  const auto refusal = [&path](mode_t mode) -> std::optional<Error> {
    if (S_ISREG(mode)) return std::nullopt;
    if (S_ISDIR(mode)) {
      return Error::io(std::make_error_code(std::errc::is_a_directory), path.native());
    }
    return Error(ErrorKind::Io,
                 ErrorCause::text(fmt::format("`{}` is not a regular file", path.native())));
  };

  struct stat status {};

  // The type before the file is opened, as opening a device can act on it; then again of what
  // was opened, which the path may no longer name.
  if (::stat(path.c_str(), &status) != 0) return io_error(errno);
  if (auto refused = refusal(status.st_mode)) return fail(std::move(*refused));
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor < 0) return io_error(errno);
  Descriptor owner(descriptor);
  if (fstat(descriptor, &status) != 0) return io_error(errno);
  if (auto refused = refusal(status.st_mode)) return fail(std::move(*refused));
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > max_size) {
    return fail(
        Error(ErrorKind::Io, ErrorCause::text(fmt::format("`{}` is larger than {} MiB",
                                                          path.native(), max_size >> 20U))));
  }
  return RegularFile{std::move(owner), size};
}

namespace {

enum class Whole : std::uint8_t { Required, HeadOnly };

Result<std::vector<char>> read_regular(const std::filesystem::path& path, std::uint64_t limit,
                                       Whole whole) {
  const auto io_error = [&path](int code) {
    return fail(Error::io(std::error_code(code, std::generic_category()), path.native()));
  };
  auto file = open_regular_file(path, whole == Whole::HeadOnly ? UINT64_MAX : limit);
  if (!file) return fail(file.error());
  const int descriptor = file->descriptor.get();
  const std::uint64_t size = std::min(file->size, limit);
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

namespace plimo {

Result<FileHead> FileHead::open(const std::filesystem::path& path, std::size_t length) {
  const auto io_error = [&path](int code) {
    return fail(Error::io(std::error_code(code, std::generic_category()), path.native()));
  };
  FileHead file;
  file.path_ = path;
  // One call for the type, the size and both times that a file's own date is taken from; first
  // by the path, as opening a device can act on it (a tape rewinds), then of what was opened,
  // which the path may no longer name.
  constexpr unsigned kFields = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME;
  if (::statx(AT_FDCWD, path.c_str(), 0, kFields, &file.status_) != 0) return io_error(errno);
  if (S_ISDIR(file.status_.stx_mode)) return io_error(EISDIR);
  if (!file.regular()) return file;
  file.descriptor_ = Descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  const int descriptor = file.descriptor_.get();
  if (descriptor < 0) return io_error(errno);
  if (::statx(descriptor, "", AT_EMPTY_PATH, kFields, &file.status_) != 0) return io_error(errno);
  if (S_ISDIR(file.status_.stx_mode)) return io_error(EISDIR);
  if (!file.regular()) return file;
  file.extend(length);
  if (file.length_ == 0 && file.size() > 0 && errno != 0) return io_error(errno);
  return file;
}

FileHead FileHead::of_bytes(std::string_view bytes) {
  FileHead file;
  file.status_.stx_mode = S_IFREG | 0644;
  file.status_.stx_size = bytes.size();
  file.capacity_ = bytes.size();
  file.length_ = bytes.size();
  file.data_ = std::make_unique_for_overwrite<char[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), file.data_.get());
  return file;
}

std::size_t FileHead::read_at(std::uint64_t offset, char* into, std::size_t length) const {
  if (descriptor_.get() < 0) return 0;
  std::size_t done = 0;
  errno = 0;
  while (done < length) {
    const ssize_t got =
        ::pread(descriptor_.get(), into + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the end of the file, which may have moved since it was opened
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::string_view FileHead::extend(std::size_t length) {
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size()));
  if (length <= length_) return head();
  if (length > capacity_) {
    // Readers grow the head a little at a time: the room at least doubles, so the copies of
    // what is held stay in proportion to what is read. Not zeroed: every byte handed out was
    // read.
    const auto room =
        static_cast<std::size_t>(std::min<std::uint64_t>(std::max(length, capacity_ * 2), size()));
    auto grown = std::make_unique_for_overwrite<char[]>(room);
    std::copy(data_.get(), data_.get() + length_, grown.get());
    data_ = std::move(grown);
    capacity_ = room;
  }
  length_ += read_at(length_, data_.get() + length_, length - length_);
  return head();
}

std::string_view FileHead::bytes(std::uint64_t offset, std::size_t length,
                                 std::string& storage) const {
  if (offset >= size()) return {};
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size() - offset));
  if (offset + length <= length_) return head().substr(static_cast<std::size_t>(offset), length);
  // What the head already holds is copied, not read again.
  const std::size_t held = offset < length_ ? length_ - static_cast<std::size_t>(offset) : 0;
  storage.resize(length);
  std::copy_n(data_.get() + (length_ - held), held, storage.data());
  storage.resize(held + read_at(offset + held, storage.data() + held, length - held));
  return storage;
}

ByteSource file_source(const FileHead& file) {
  return ByteSource{file.head(), file.size(),
                    [&file](std::uint64_t offset, std::size_t length, std::string& storage) {
                      return file.bytes(offset, length, storage);
                    }};
}

}  // namespace plimo
