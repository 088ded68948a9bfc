#pragma once

#include <span>
#include <string_view>

#include "core/error.hpp"

struct sqlite3;

namespace plimo {

// The schema's migrations, in order; the schema version (user_version) is how many have run.
[[nodiscard]] std::span<const std::string_view> migrations();

// Brings a connection from its stored user_version to the last migration, in one transaction.
// Fails with SqliteMigration for a newer schema or a failing statement (nothing is changed).
[[nodiscard]] Status migrate(sqlite3* db);

}  // namespace plimo
