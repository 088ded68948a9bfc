/*
 * Builds both per-user locations as plain paths by appending the application's own component to a
 * base directory; neither location is created or looked up. The home directory is resolved first,
 * and its failure ends the call even when both XDG variables are set and would make it unneeded.
 * Both finished paths then pass the UTF-8 check, so a caller gets two valid paths or an error.
 */
#include "platform/dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace plimo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kApplication = "plimo";
#ifdef __APPLE__
constexpr const char* kBundle = "org.vemla.plimo";
#endif

// An environment variable is used only when it holds an absolute path, as the XDG base
// directory rules ask.
const char* absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value counts as unset too: its first character is the terminator, not a slash.
  if (value == nullptr || value[0] != '/') return nullptr;
  return value;
}

Result<fs::path> home_dir() {
  if (const char* home = absolute_env("HOME")) return fs::path(home);
  // No usable $HOME: ask the password database, as login shells do.
  if (const passwd* entry = getpwuid(getuid());
      entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
    // The path copies the string, because the entry lives in static storage that a later getpwuid
    // call may overwrite.
    return fs::path(entry->pw_dir);
  }
  return fail(Error(ErrorKind::Io, ErrorCause::text("no home directory found")));
}

Status check_utf8(const fs::path& path) {
  if (is_valid_utf8(path.native())) return {};
  return fail(Error(ErrorKind::Path, ErrorCause::text("path is not valid UTF-8")));
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if ((byte & 0xE0) == 0xC0) {
      length = 2;
      code = byte & 0x1Fu;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3;
      code = byte & 0x0Fu;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4;
      code = byte & 0x07u;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused here, before the loop below could read
    // past it.
    if (i + length > n) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
      code = (code << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
    constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // The table is indexed by sequence length: C0 80 decodes to 0, below the two-byte minimum of
    // 0x80, while C2 80 gives exactly 0x80 and passes.
    if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

Result<UserDirs> user_dirs() {
  auto home = home_dir();
  if (!home) return fail(home.error());
  UserDirs dirs;
#ifdef __APPLE__
  dirs.data = *home / "Library" / "Application Support" / kBundle;
  dirs.cache = *home / "Library" / "Caches" / kBundle;
#else
  const char* data_home = absolute_env("XDG_DATA_HOME");
  const char* cache_home = absolute_env("XDG_CACHE_HOME");
  dirs.data = (data_home ? fs::path(data_home) : *home / ".local" / "share") / kApplication;
  dirs.cache = (cache_home ? fs::path(cache_home) : *home / ".cache") / kApplication;
#endif
  if (auto ok = check_utf8(dirs.data); !ok) return fail(ok.error());
  if (auto ok = check_utf8(dirs.cache); !ok) return fail(ok.error());
  return dirs;
}

}  // namespace plimo
