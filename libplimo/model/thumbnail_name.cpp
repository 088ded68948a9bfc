#include "model/thumbnail_name.hpp"

namespace plimo {

std::string thumbnail_name(std::string_view filename) {
  const std::size_t dot = filename.rfind('.');
  // A name that only starts with a dot has no extension.
  const std::string_view stem =
      dot == std::string_view::npos || dot == 0 ? filename : filename.substr(0, dot);
  std::string name(stem);
  name += ".avif";
  return name;
}

}  // namespace plimo
