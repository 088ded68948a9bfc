#pragma once

// The walk an update starts while the catalogue loads (see UpdateAhead). Only the store uses it.

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "model/collection.hpp"
#include "platform/walker.hpp"
#include "store/database.hpp"

namespace plimo {

struct WalkAhead {
  std::size_t collection = 0;  // its position in the catalogue
  std::string root;            // the directory walked, as update() finds it
  DirectoryWalk walk;
};

// Starts the walk of the update `ahead` names: none when no collection has that name or when
// the update would walk nothing (a subfolder it refuses, or one inside a hidden folder).
[[nodiscard]] std::unique_ptr<WalkAhead> start_walk_ahead(std::span<const Collection> collections,
                                                          const UpdateAhead& ahead);

}  // namespace plimo
