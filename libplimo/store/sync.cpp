#include "store/database.hpp"

namespace plimo {

Status Database::update(std::size_t, const std::optional<std::filesystem::path>&,
                        const ProgressCallback&) {
  return fail(Error::database_logic("update is not available yet"));
}

Status Database::update_metadatas(std::size_t, const std::optional<std::filesystem::path>&,
                                  const ProgressCallback&) {
  return fail(Error::database_logic("metadata refresh is not available yet"));
}

}  // namespace plimo
