#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/folder.hpp"

namespace plimo {

// A named collection: a directory tree whose media files the catalogue tracks. Names need not
// be unique.
struct Collection {
  std::string name;
  Folder folder;  // the root folder, whose path is the collection's directory
  std::int64_t id = 0;

  Collection(std::int64_t row_id, std::string_view collection_name, Folder root)
      : name(collection_name), folder(std::move(root)), id(row_id) {}
};

}  // namespace plimo
