/*
 * Examines regular files and hashes their contents, reporting failures as Io errors that carry the
 * path. All three public functions derive the state through the same conversion, so a state stored
 * from one can be compared with that of another. Hashing stays on one open descriptor: it takes
 * the state, reads to the end, takes the state again, and releases a digest only when both states
 * and the byte count agree.
 */
#include "platform/file_hash.hpp"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/handle.hpp"

namespace plimo {
namespace {

// Large enough that a read costs little beside its bytes, small enough for every thread to hold
// one.
constexpr std::size_t kReadBuffer = std::size_t{256} << 10;

Error io_error(int code, const std::string& path) {
  return Error::io(std::error_code(code, std::generic_category()), path);
}

// Seconds and nanoseconds merge into one number: 2 s and 5 ns become 2,000,000,005.
FileState state_of(const struct stat& status) {
  return FileState{
      static_cast<std::uint64_t>(status.st_size),
      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

}  // namespace

Result<FileState> regular_file_state(const std::string& path) {
  struct stat status {};

  // stat follows symbolic links, so a link to a regular file is accepted with its target's state.
  if (::stat(path.c_str(), &status) != 0) return fail(io_error(errno, path));
  if (!S_ISREG(status.st_mode)) return fail(io_error(EINVAL, path));
  return state_of(status);
}

Result<FileState> regular_file_state_at(int directory, const char* name, std::string_view folder) {
  struct stat status {};

  // Called only on the failure paths, so a successful lookup builds no string.
  const auto path = [&] { return std::string(folder) + "/" + name; };
  if (::fstatat(directory, name, &status, 0) != 0) return fail(io_error(errno, path()));
  if (!S_ISREG(status.st_mode)) return fail(io_error(EINVAL, path()));
  return state_of(status);
}

Result<HashedFile> hash_file(const std::string& path) {
  // Non-blocking, so that a FIFO put in a file's place never holds the open.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return fail(io_error(errno, path));

  struct stat before {};

  if (::fstat(file.get(), &before) != 0) return fail(io_error(errno, path));
  if (!S_ISREG(before.st_mode)) return fail(io_error(EINVAL, path));
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  sha256_ctx context{};
  sha256_init(&context);
  std::vector<std::uint8_t> buffer(kReadBuffer);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
    // A signal that interrupts the read before any byte arrives is no failure; the same read is
    // tried again.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail(io_error(errno, path));
    if (count == 0) break;
    sha256_update(&context, static_cast<std::size_t>(count), buffer.data());
    total += static_cast<std::uint64_t>(count);
  }

  struct stat after {};

  if (::fstat(file.get(), &after) != 0) return fail(io_error(errno, path));
  const FileState state = state_of(before);
  // The total is compared as well, since equal states alone do not show that every byte was read.
  if (state_of(after) != state || total != state.size) {
    return fail(Error::io(std::make_error_code(std::errc::resource_unavailable_try_again), path));
  }
  HashedFile hashed;
  hashed.state = state;
  sha256_digest(&context, hashed.digest.size(), hashed.digest.data());
  return hashed;
}

}  // namespace plimo
