#pragma once

#include <string>
#include <string_view>

namespace plimo {

// The name of a file's thumbnail: the file name with its last extension replaced by "avif"
// ("a.jpg" -> "a.avif", "a" -> "a.avif", ".hidden" -> ".hidden.avif"). The catalogue finds
// thumbnails by it and the renderer writes them by it.
[[nodiscard]] std::string thumbnail_name(std::string_view filename);

}  // namespace plimo
