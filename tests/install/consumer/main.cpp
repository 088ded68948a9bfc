// Opens the per-user catalogue through the installed library and prints the error's message:
// in a fresh home there is no catalogue yet.
#include <cstdio>
#include <string>

#include "store/database.hpp"

int main() {
  if (auto ok = plimo::init(); !ok) return 1;
  auto database = plimo::Database::open_default();
  if (database) return 1;
  const std::string message(database.error().message());
  std::puts(message.c_str());
  return 0;
}
