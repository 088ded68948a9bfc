#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/file.hpp"

namespace plimo {

class Folder;

namespace folder {

// The row record of a folder: its name (one path component) and its row id.
struct Datas {
  std::string name;
  std::int64_t id = 0;
};

}  // namespace folder

class FileFilterOption;
class FilteredFiles;

// Walks every file of a tree, depth first in post-order: the files below each subfolder, in
// list order, before the folder's own files. It keeps the path from the root to the current
// folder as subfolder indices, inline for up to ten levels, and finds the current folder again
// at each step, so a step costs the depth and never allocates for ordinary trees.
class FileIterator {
 public:
  using value_type = File;
  using difference_type = std::ptrdiff_t;

  FileIterator() = default;  // the end
  explicit FileIterator(const Folder& root);

  // The next file, or null at the end (and after it).
  [[nodiscard]] const File* next();

  // Moves the index path down from `folder` to the first folder, in iteration order, that holds
  // files; answers whether one was found.
  bool find_photo_folder(const Folder& folder);

  [[nodiscard]] FilteredFiles filter_file(FileFilterOption option) &&;

  // Input-iterator form, for range-for.
  const File& operator*() const { return *current_; }

  const File* operator->() const { return current_; }

  FileIterator& operator++() {
    current_ = next();
    return *this;
  }

  void operator++(int) { ++*this; }

  friend bool operator==(const FileIterator& it, std::default_sentinel_t) {
    return it.current_ == nullptr;
  }

  [[nodiscard]] FileIterator begin() const {
    FileIterator it = *this;
    it.current_ = it.next();
    return it;
  }

  [[nodiscard]] std::default_sentinel_t end() const { return {}; }

 private:
  // The index path, with room for ten levels inside the iterator.
  class IndexPath {
   public:
    void push(std::size_t index);

    void pop() { --size_; }

    [[nodiscard]] std::size_t size() const { return size_; }

    [[nodiscard]] bool empty() const { return size_ == 0; }

    std::size_t& back() { return at(size_ - 1); }

    [[nodiscard]] std::size_t at(std::size_t level) const {
      return level < kInline ? inline_[level] : spill_[level - kInline];
    }

    std::size_t& at(std::size_t level) {
      return level < kInline ? inline_[level] : spill_[level - kInline];
    }

   private:
    static constexpr std::size_t kInline = 10;
    std::array<std::size_t, kInline> inline_{};
    std::vector<std::size_t> spill_;
    std::size_t size_ = 0;
  };

  [[nodiscard]] const Folder& current_folder() const;

  const Folder* root_ = nullptr;
  IndexPath path_;
  std::size_t file_index_ = 0;
  const File* current_ = nullptr;
};

// One directory of a collection: its files and subfolders, owned.
class Folder {
 public:
  Folder(Utf8Path path, std::int64_t row_id)
      : path_(std::move(path)), file_folder_(FilePath::folder_text(path_)), id(row_id) {}

  // The last component of the path; empty for a path without one (a file-system root).
  [[nodiscard]] std::string_view name() const;

  [[nodiscard]] const Utf8Path& path() const noexcept { return path_; }

  // The folder's text that the paths of its files share.
  [[nodiscard]] const SharedText& file_folder() const noexcept { return file_folder_; }

  [[nodiscard]] const std::vector<File>& files() const noexcept { return files_; }

  [[nodiscard]] std::vector<File>& files_mut() noexcept { return files_; }

  [[nodiscard]] const std::vector<Folder>& folders() const noexcept { return folders_; }

  [[nodiscard]] std::vector<Folder>& folders_mut() noexcept { return folders_; }

  // The first file whose name equals `name` exactly, with its index.
  [[nodiscard]] std::optional<std::pair<std::size_t, const File*>> file(
      std::string_view name) const;
  [[nodiscard]] const Folder* folder(std::string_view name) const;
  [[nodiscard]] Folder* folder_mut(std::string_view name);
  [[nodiscard]] std::optional<std::size_t> folder_index(std::string_view name) const;

  // Removes the files whose index is marked, in one pass; the rest keep their order.
  void remove_files(const std::vector<bool>& marked);
  void remove_folder(std::size_t index);

  Folder& add_folder(const folder::Datas& datas);
  File& add_file(file::Datas datas, std::optional<Utf8Path> thumbnail);

  // Files in file order, subfolders in path order, the whole subtree.
  void sort();

  [[nodiscard]] FileIterator iter() const { return FileIterator(*this); }

  // Every file of the subtree that passes the test: a folder's own files before its subfolders'.
  [[nodiscard]] std::vector<File*> get_all_files_mut(const std::function<bool(const File&)>& test);

  // Total number of files in the subtree.
  [[nodiscard]] std::size_t file_count() const;

  // How many files a catalogue read later brings to this folder; zero once they are in place.
  [[nodiscard]] std::size_t later_files() const noexcept { return later_files_; }

  void set_later_files(std::size_t count) noexcept { later_files_ = count; }

  // Whether the folder holds files, or will once they are read.
  [[nodiscard]] bool holds_files() const noexcept { return !files_.empty() || later_files_ > 0; }

 private:
  void collect(const std::function<bool(const File&)>& test, std::vector<File*>& out);

  Utf8Path path_;
  SharedText file_folder_;
  std::vector<File> files_;
  std::vector<Folder> folders_;
  std::size_t later_files_ = 0;

 public:
  std::int64_t id;
};

}  // namespace plimo
