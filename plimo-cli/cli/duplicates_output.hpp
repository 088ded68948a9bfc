#pragma once

#include <string>
#include <vector>

#include "cli/args.hpp"
#include "store/duplicates.hpp"

namespace plimo::cli {

// Appends one group of duplicates to `out` in the form asked for, `collections` naming the
// collections by their position:
// - Lines: each path as list --names writes a name, one a line; an empty line before every
//   group but the first;
// - Null: each path's bytes as they are followed by a NUL byte, then one more NUL byte;
// - Json: one JSON object and a newline, with the members kind ("exact" or "similar") and
//   files, each file an object with path, collection, size (bytes), time (ISO 8601),
//   resolution ({width, height} or null) and, in a similar group, distance (to the first file).
void append_group(std::string& out, const DuplicateGroup& group,
                  const std::vector<CatalogueCollection>& collections, FindOutput form, bool first);

}  // namespace plimo::cli
