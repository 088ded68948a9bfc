// The catalogue loader and the search on a damaged database file: the fuzz bytes are the whole
// collections.db3 that Database::open and FileFinder::open read.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "input_file.hpp"
#include "store/database.hpp"
#include "store/find.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static plimo::fuzz::InputFile input("collections.db3");
  const std::filesystem::path& database = input.write(data, size);
  // A journal or WAL file left by the previous input would be replayed into this one.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    std::filesystem::path side = database;
    side += suffix;
    std::error_code ignored;
    std::filesystem::remove(side, ignored);
  }
  const plimo::CatalogueLocation location{database, input.directory() / "thumbnails"};
  if (auto opened = plimo::Database::open(location)) (void)std::move(*opened).close();
  // `find` reads the same rows with its own queries, and must refuse what the loader refuses.
  if (auto finder = plimo::FileFinder::open(location)) {
    (void)finder->find({}, plimo::FoundDetail::Everything,
                       [](const plimo::FoundFile&) -> plimo::Status { return {}; });
  }
  return 0;
}
