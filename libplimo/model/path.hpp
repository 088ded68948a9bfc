#pragma once

#include <atomic>
#include <compare>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include "model/small_text.hpp"

namespace plimo {

// A UTF-8 path held as its text alone. The catalogue keeps one or two of these per file, so
// they stay one string each, without the component list of std::filesystem::path. Paths compare
// component by component, each component as a byte string.
class Utf8Path {
 public:
  Utf8Path() = default;

  Utf8Path(std::string text) : text_(std::move(text)) {}  // NOLINT: paths are texts

  Utf8Path(std::string_view text) : text_(text) {}  // NOLINT

  Utf8Path(const char* text) : text_(text) {}  // NOLINT

  explicit Utf8Path(const std::filesystem::path& path) : text_(path.native()) {}

  // For the file-system calls.
  operator std::filesystem::path() const { return std::filesystem::path(text_); }  // NOLINT

  [[nodiscard]] const std::string& native() const noexcept { return text_; }

  [[nodiscard]] const char* c_str() const noexcept { return text_.c_str(); }

  [[nodiscard]] bool empty() const noexcept { return text_.empty(); }

  // The last component: "c.jpg" of "/a/b/c.jpg".
  [[nodiscard]] std::string_view filename() const noexcept;
  // Everything before the last separator: "/a/b" of "/a/b/c.jpg", "/" of "/c.jpg".
  [[nodiscard]] std::string_view parent() const noexcept;

  // The parent of a path given as text, as parent() gives it.
  [[nodiscard]] static std::string_view parent_of(std::string_view text) noexcept;
  // The last component of a path given as text, as filename() gives it.
  [[nodiscard]] static std::string_view filename_of(std::string_view text) noexcept;

  // This path with one more component.
  [[nodiscard]] Utf8Path operator/(std::string_view component) const;

  friend bool operator==(const Utf8Path& left, const Utf8Path& right) noexcept {
    return left.text_ == right.text_;
  }

  friend std::strong_ordering operator<=>(const Utf8Path& left, const Utf8Path& right) noexcept {
    return compare_paths(left.text_, right.text_);
  }

  // Component-wise order: the separator sorts before every other byte.
  [[nodiscard]] static std::strong_ordering compare_paths(std::string_view left,
                                                          std::string_view right) noexcept;

 private:
  std::string text_;
};

std::ostream& operator<<(std::ostream& stream, const Utf8Path& path);

// An immutable text that many owners share, with its count of owners beside it: one pointer,
// half a shared_ptr, which matters to a million files that hold two each. Owners on several
// threads may copy and drop it at once.
class SharedText {
 public:
  SharedText() = default;

  explicit SharedText(std::string text);

  SharedText(const SharedText& other) noexcept : node_(other.node_) {
    if (node_ != nullptr) node_->owners.fetch_add(1, std::memory_order_relaxed);
  }

  SharedText(SharedText&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}

  SharedText& operator=(SharedText other) noexcept {
    std::swap(node_, other.node_);
    return *this;
  }

  ~SharedText();

  explicit operator bool() const noexcept { return node_ != nullptr; }

  // The text; none without one.
  [[nodiscard]] const std::string* get() const noexcept {
    return node_ != nullptr ? &node_->text : nullptr;
  }

  [[nodiscard]] const std::string& operator*() const noexcept { return node_->text; }

 private:
  struct Node {
    std::atomic<std::size_t> owners;
    const std::string text;
  };

  Node* node_ = nullptr;
};

// The full path of a catalogued file, held as the text of its folder, shared by every file of
// that folder, and the file's own name. A catalogue of a million files keeps one folder text per
// folder instead of a million full paths. The folder text ends with the separator, so the full
// path is the two texts side by side.
class FilePath {
 public:
  FilePath() = default;

  // Splits a full path after its last separator.
  explicit FilePath(std::string_view text);

  // A name in the folder whose text, separator included, `folder` holds.
  FilePath(SharedText folder, std::string_view name) : folder_(std::move(folder)), name_(name) {}

  // The text of a folder as a FilePath holds it: "/a/b/" for "/a/b", "/" for "/", "" for "".
  [[nodiscard]] static SharedText folder_text(const Utf8Path& folder);

  [[nodiscard]] std::string native() const;

  [[nodiscard]] Utf8Path path() const { return Utf8Path(native()); }

  // For the file-system calls.
  operator std::filesystem::path() const { return std::filesystem::path(native()); }  // NOLINT

  [[nodiscard]] bool empty() const noexcept { return name_.empty() && folder().empty(); }

  // The last component, as Utf8Path::filename() gives it.
  [[nodiscard]] std::string_view filename() const noexcept { return name_.view(); }

  // Everything before the last separator, as Utf8Path::parent() gives it.
  [[nodiscard]] std::string_view parent() const noexcept;

  // The folder's text, shared with the other files of the folder.
  [[nodiscard]] const SharedText& folder_text() const noexcept { return folder_; }

  friend bool operator==(const FilePath& left, const FilePath& right) noexcept {
    return left.name_ == right.name_.view() && left.folder() == right.folder();
  }

  friend bool operator==(const FilePath& left, const Utf8Path& right) noexcept;

  // The order of the full paths, as Utf8Path orders them.
  friend std::strong_ordering operator<=>(const FilePath& left, const FilePath& right);

 private:
  [[nodiscard]] std::string_view folder() const noexcept {
    return folder_ ? std::string_view(*folder_) : std::string_view();
  }

  SharedText folder_;
  SmallText name_;
};

std::ostream& operator<<(std::ostream& stream, const FilePath& path);

// Whether `path` lies under `base` (or is it), comparing whole components.
[[nodiscard]] bool starts_with_path(std::string_view path, std::string_view base) noexcept;

}  // namespace plimo
