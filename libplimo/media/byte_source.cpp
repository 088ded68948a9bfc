#include "media/byte_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace plimo::media {

std::optional<std::string> ByteSource::read(std::uint64_t offset, std::size_t length) const {
  if (offset > size || length > size - offset) return std::nullopt;
  if (offset <= head.size() && length <= head.size() - offset) {
    return std::string(head.substr(static_cast<std::size_t>(offset), length));
  }
  if (!read_at) return std::nullopt;
  std::string bytes(length, '\0');
  if (!read_at(offset, std::span<char>(bytes.data(), bytes.size()))) return std::nullopt;
  return bytes;
}

std::optional<std::string> ByteSource::read_up_to(std::uint64_t offset, std::size_t length) const {
  if (offset > size) return std::nullopt;
  return read(offset, static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset)));
}

ByteSource memory_source(std::string_view whole) { return ByteSource{whole, whole.size(), {}}; }

Result<OpenedFile> OpenedFile::open(const std::filesystem::path& path, std::size_t head_length) {
  const auto io_error = [&path](int code) {
    return fail(Error::io(std::error_code(code, std::generic_category()), path.native()));
  };
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor < 0) return io_error(errno);
  OpenedFile file(descriptor, {}, 0);

  struct stat status {};

  if (::fstat(descriptor, &status) != 0) return io_error(errno);
  if (!S_ISREG(status.st_mode)) {
    return fail(Error::with_text(ErrorKind::Io, "not a regular file"));
  }
  file.size_ = static_cast<std::uint64_t>(status.st_size);
  file.head_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(head_length, file.size_)));
  const std::size_t wanted = file.head_.size();
  std::size_t done = 0;
  while (done < wanted) {
    const ssize_t got = ::pread(descriptor, file.head_.data() + done, file.head_.size() - done,
                                static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return io_error(errno);
    if (got == 0) break;  // the file shrank while it was read
    done += static_cast<std::size_t>(got);
  }
  file.head_.resize(done);
  if (done < wanted) file.size_ = done;
  return file;
}

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : descriptor_(other.descriptor_), head_(std::move(other.head_)), size_(other.size_) {
  other.descriptor_ = -1;
}

OpenedFile::~OpenedFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

ByteSource OpenedFile::source() const {
  const int descriptor = descriptor_;
  return ByteSource{head_, size_, [descriptor](std::uint64_t offset, std::span<char> into) {
                      std::size_t done = 0;
                      while (done < into.size()) {
                        const ssize_t got =
                            ::pread(descriptor, into.data() + done, into.size() - done,
                                    static_cast<off_t>(offset + done));
                        if (got < 0 && errno == EINTR) continue;
                        if (got <= 0) return false;
                        done += static_cast<std::size_t>(got);
                      }
                      return true;
                    }};
}

}  // namespace plimo::media
