#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace plimo {

// The short name of a file's thumbnail: the file name with its last extension replaced by
// "avif" ("a.jpg" -> "a.avif", "a" -> "a.avif", ".hidden" -> ".hidden.avif").
[[nodiscard]] std::string thumbnail_name(std::string_view filename);

// The full name of a file's thumbnail: the whole file name followed by ".avif" ("a.jpg" ->
// "a.jpg.avif").
[[nodiscard]] std::string full_thumbnail_name(std::string_view filename);

// Which of the two names the thumbnail of each file of one folder has. A file keeps the short
// name unless another file of the folder would claim it too: one of the same stem ("a.jpg" and
// "a.png" both shorten to "a.avif"), or one named as its stem ("a.jpg" beside "a", whose full
// name is "a.avif"). Such a file has the full name, which no other file's thumbnail can have:
// two full names differ as the file names do, and a short name that is another file's full name
// is given up. So every thumbnail in a folder has a name of its own, and a folder whose stems
// are all different keeps the short names it always had.
class ThumbnailNames {
 public:
  // The names of every file of the folder; they must outlive this.
  explicit ThumbnailNames(const std::vector<std::string_view>& filenames);

  // Whether the file of this name has the full name.
  [[nodiscard]] bool full(std::string_view filename) const;

  [[nodiscard]] std::string operator()(std::string_view filename) const {
    return full(filename) ? full_thumbnail_name(filename) : thumbnail_name(filename);
  }

 private:
  std::unordered_map<std::string_view, std::size_t> stems_;
  std::unordered_set<std::string_view> names_;
};

}  // namespace plimo
