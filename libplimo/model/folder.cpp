/*
 * Keeps a tree of folders and walks its files. Each folder owns its files and subfolders by value
 * in vectors, so adding, removing or sorting can move elements, and pointers or references taken
 * earlier must not be used afterwards. The iterator holds the root and a path of indices below it.
 * Its constructor descends to the first folder with files, and next() picks a file, then moves on
 * to the following folder before returning.
 */
#include "model/folder.hpp"

#include <algorithm>

namespace plimo {

std::string_view Folder::name() const {
  const std::string& text = path_.native();
  // Trailing slashes are left out first, so "/a/b/" gives "b". For "/" the slash is found at 0,
  // start becomes 1, equal to end, and the name is empty. The view points into path_.
  std::size_t end = text.size();
  while (end > 1 && text[end - 1] == '/') --end;
  const std::size_t slash = text.rfind('/', end - 1);
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  if (start >= end) return {};
  return std::string_view(text).substr(start, end - start);
}

std::optional<std::pair<std::size_t, const File*>> Folder::file(std::string_view name) const {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].filename.filename() == name) return std::pair{i, &files_[i]};
  }
  return std::nullopt;
}

std::optional<std::size_t> Folder::folder_index(std::string_view name) const {
  for (std::size_t i = 0; i < folders_.size(); ++i) {
    if (folders_[i].name() == name) return i;
  }
  return std::nullopt;
}

const Folder* Folder::folder(std::string_view name) const {
  const auto index = folder_index(name);
  return index ? &folders_[*index] : nullptr;
}

Folder* Folder::folder_mut(std::string_view name) {
  const auto index = folder_index(name);
  return index ? &folders_[*index] : nullptr;
}

void Folder::remove_files(const std::vector<bool>& marked) {
  // The next slot to fill; it never passes i, so a file moves only into a slot already dealt with.
  // With three files and only index 1 marked, file 2 moves to slot 1 and the tail from 2 is
  // erased. Files beyond the end of the marks are kept.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (i < marked.size() && marked[i]) continue;
    if (kept != i) files_[kept] = std::move(files_[i]);
    ++kept;
  }
  files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(kept), files_.end());
}

void Folder::remove_folder(std::size_t index) {
  folders_.erase(folders_.begin() + static_cast<std::ptrdiff_t>(index));
}

Folder& Folder::add_folder(const folder::Datas& datas) {
  return folders_.emplace_back(path_ / datas.name, datas.id);
}

File& Folder::add_file(file::Datas datas, std::optional<Utf8Path> thumbnail) {
  if (datas.filename.native().find('/') != std::string::npos) {
    // A name with a folder in it: the file lies deeper than this folder.
    datas.filename = path_ / datas.filename.native();
    // The shared folder text names this folder, not the deeper one, so the file is built from its
    // full path instead.
    return files_.emplace_back(std::move(datas), std::move(thumbnail));
  }
  File& file = files_.emplace_back(std::move(datas), file_folder_);
  file.set_thumbnail(std::move(thumbnail));
  return file;
}

void Folder::sort() {
  std::sort(files_.begin(), files_.end());
  std::sort(folders_.begin(), folders_.end(),
            [](const Folder& left, const Folder& right) { return left.path_ < right.path_; });
  for (Folder& child : folders_) child.sort();
}

std::vector<File*> Folder::get_all_files_mut(const std::function<bool(const File&)>& test) {
  std::vector<File*> out;
  collect(test, out);
  return out;
}

void Folder::collect(const std::function<bool(const File&)>& test, std::vector<File*>& out) {
  for (File& file : files_) {
    if (test(file)) out.push_back(&file);
  }
  for (Folder& child : folders_) child.collect(test, out);
}

std::size_t Folder::file_count() const {
  std::size_t count = files_.size();
  for (const Folder& child : folders_) count += child.file_count();
  return count;
}

void FileIterator::IndexPath::push(std::size_t index) {
  // pop() only lowers size_, so old entries may remain in the spill. At size_ 10 the index goes to
  // spill slot 0, overwriting a leftover there or else growing the vector.
  if (size_ < kInline) {
    inline_[size_] = index;
  } else if (size_ - kInline < spill_.size()) {
    spill_[size_ - kInline] = index;
  } else {
    spill_.push_back(index);
  }
  ++size_;
}

FileIterator::FileIterator(const Folder& root) : root_(&root) { find_photo_folder(root); }

const Folder& FileIterator::current_folder() const {
  const Folder* folder = root_;
  for (std::size_t level = 0; level < path_.size(); ++level) {
    folder = &folder->folders()[path_.at(level)];
  }
  return *folder;
}

bool FileIterator::find_photo_folder(const Folder& folder) {
  if (!folder.folders().empty()) {
    // One level is pushed and rewritten for each child. On success the path stays at the folder
    // found; on failure the pop restores it for the caller.
    path_.push(0);
    for (std::size_t i = 0; i < folder.folders().size(); ++i) {
      path_.back() = i;
      if (find_photo_folder(folder.folders()[i])) return true;
    }
    path_.pop();
  }
  return !folder.files().empty();
}

const File* FileIterator::next() {
  if (root_ == nullptr) return nullptr;
  const Folder& current = current_folder();
  if (file_index_ >= current.files().size()) return nullptr;
  const File* answer = &current.files()[file_index_];
  ++file_index_;
  // With an empty path this is the root, whose own files come last: the index stays at the end and
  // the next call gives null.
  if (file_index_ < current.files().size() || path_.empty()) return answer;

  // The current folder is done: climb until a later sibling subtree, or a parent's own files,
  // gives the next folder holding files.
  while (!path_.empty()) {
    const std::size_t done = path_.back();
    path_.pop();
    const Folder& parent = current_folder();
    for (std::size_t i = done + 1; i < parent.folders().size(); ++i) {
      // The sibling's index goes in before the search, which adds only the levels below it.
      path_.push(i);
      if (find_photo_folder(parent.folders()[i])) {
        file_index_ = 0;
        return answer;
      }
      path_.pop();
    }
    if (!parent.files().empty()) {
      file_index_ = 0;
      return answer;
    }
  }
  // Climbed out of the root without finding files: the root's own files are none, so the
  // iteration ends.
  file_index_ = 0;
  return answer;
}

}  // namespace plimo
