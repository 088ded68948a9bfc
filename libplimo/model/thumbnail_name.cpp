/*
 * Derives thumbnail names from file names and finds which files of a folder must keep their whole
 * name to avoid a clash.
 */
#include "model/thumbnail_name.hpp"

namespace plimo {

namespace {

std::string_view stem_of(std::string_view filename) {
  const std::size_t dot = filename.rfind('.');
  // A name that only starts with a dot has no extension.
  return dot == std::string_view::npos || dot == 0 ? filename : filename.substr(0, dot);
}

}  // namespace

std::string thumbnail_name(std::string_view filename) {
  std::string name(stem_of(filename));
  name += ".avif";
  return name;
}

std::string full_thumbnail_name(std::string_view filename) {
  std::string name(filename);
  name += ".avif";
  return name;
}

ThumbnailNames::ThumbnailNames(const std::vector<std::string_view>& filenames) {
  stems_.reserve(filenames.size());
  names_.reserve(filenames.size());
  for (const std::string_view filename : filenames) {
    // The keys are views into the caller's names, as a stem is a part of its file name.
    ++stems_[stem_of(filename)];
    names_.insert(filename);
  }
}

bool ThumbnailNames::full(std::string_view filename) const {
  const std::string_view stem = stem_of(filename);
  const auto shared = stems_.find(stem);
  if (shared != stems_.end() && shared->second > 1) return true;
  // The length test excludes a name that is its own stem, such as "a", which would otherwise find
  // itself in names_.
  return stem.size() != filename.size() && names_.contains(stem);
}

}  // namespace plimo
