/*
 * Handles paths as plain text, cutting and joining at slashes without touching the file system. A
 * catalogued file's path is split into a counted folder text and a name, and comparisons work on
 * the two parts where they can, joining them only when the folders differ.
 */
#include "model/path.hpp"

#include <ostream>

namespace plimo {

std::string_view Utf8Path::filename() const noexcept { return filename_of(text_); }

std::string_view Utf8Path::filename_of(std::string_view text) noexcept {
  const std::size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

std::string_view Utf8Path::parent() const noexcept { return parent_of(text_); }

std::string_view Utf8Path::parent_of(std::string_view text) noexcept {
  const std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return {};
  // A slash at 0 is kept, since it is the root itself and not just a separator.
  return text.substr(0, slash == 0 ? 1 : slash);
}

Utf8Path Utf8Path::operator/(std::string_view component) const {
  if (text_.empty()) return Utf8Path(component);
  std::string joined;
  joined.reserve(text_.size() + 1 + component.size());
  joined += text_;
  // An empty component therefore only adds a separator: "/a" gives "/a/" and "/" stays "/", which
  // folder_text() relies on.
  if (joined.back() != '/') joined += '/';
  joined += component;
  return Utf8Path(std::move(joined));
}

std::strong_ordering Utf8Path::compare_paths(std::string_view left,
                                             std::string_view right) noexcept {
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (left[i] == right[i]) continue;
    // A separator ends a component, so it sorts before any byte that continues one.
    if (left[i] == '/') return std::strong_ordering::less;
    if (right[i] == '/') return std::strong_ordering::greater;
    // Compared unsigned, so that UTF-8 bytes above 127 sort after ASCII even where char is signed.
    return static_cast<unsigned char>(left[i]) <=> static_cast<unsigned char>(right[i]);
  }
  return left.size() <=> right.size();
}

std::ostream& operator<<(std::ostream& stream, const Utf8Path& path) {
  return stream << '"' << path.native() << '"';
}

SharedText::SharedText(std::string text) : node_(new Node{{1}, std::move(text)}) {}

SharedText::~SharedText() {
  // fetch_sub gives the count before the drop, so 1 means the last owner. The acquire and release
  // order makes the other owners' use of the text finish before it is deleted.
  if (node_ != nullptr && node_->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node_;
}

FilePath::FilePath(std::string_view text) {
  const std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) {
    name_ = text;
    return;
  }
  folder_ = SharedText(std::string(text.substr(0, slash + 1)));
  name_ = text.substr(slash + 1);
}

SharedText FilePath::folder_text(const Utf8Path& folder) {
  return SharedText((folder / "").native());
}

std::string FilePath::native() const {
  const std::string_view directory = folder();
  std::string text;
  text.reserve(directory.size() + name_.size());
  text += directory;
  text += name_;
  return text;
}

std::string_view FilePath::parent() const noexcept {
  const std::string_view directory = folder();
  if (directory.empty()) return {};
  return directory.size() == 1 ? directory : directory.substr(0, directory.size() - 1);
}

bool operator==(const FilePath& left, const Utf8Path& right) noexcept {
  const std::string_view text = right.native();
  const std::string_view directory = left.folder();
  // The equal sizes and the matching start guarantee that what remains is exactly as long as the
  // name, so no joined text is needed.
  return text.size() == directory.size() + left.name_.size() && text.starts_with(directory) &&
         text.substr(directory.size()) == left.name_;
}

std::strong_ordering operator<=>(const FilePath& left, const FilePath& right) {
  // Files of one folder share its text, and the order of two paths with the same start is the
  // order of what follows it.
  if (left.folder_.get() == right.folder_.get() || left.folder() == right.folder()) {
    return Utf8Path::compare_paths(left.name_, right.name_);
  }
  // Different folders need the full texts, because a name may meet a folder component: "/a/c"
  // against "/a/b/d" is decided by "c" and "b".
  return Utf8Path::compare_paths(left.native(), right.native());
}

std::ostream& operator<<(std::ostream& stream, const FilePath& path) {
  return stream << '"' << path.native() << '"';
}

bool starts_with_path(std::string_view path, std::string_view base) noexcept {
  while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  if (!path.starts_with(base)) return false;
  // The byte after the base must be a separator, so "/a/bc" is not under "/a/b". The base "/"
  // already ends with one, so its next byte is not tested.
  return path.size() == base.size() || base == "/" || path[base.size()] == '/';
}

}  // namespace plimo
