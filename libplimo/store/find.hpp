#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/filter.hpp"
#include "model/path.hpp"
#include "model/time.hpp"
#include "model/type.hpp"
#include "places/location.hpp"
#include "places/point.hpp"
#include "store/database.hpp"

struct sqlite3;

namespace plimo {

// A collection as the catalogue lists it, without its tree.
struct CatalogueCollection {
  std::int64_t id = 0;
  std::string name;
};

// The id of the first collection, in catalogue order, named exactly `name`.
[[nodiscard]] std::optional<std::int64_t> collection_named(
    const std::vector<CatalogueCollection>& collections, std::string_view name);

// What a search over the catalogue's rows looks for. A file passes when it lies in one of the
// collections, passes the filter and lies within the bounds.
struct FindCriteria {
  std::vector<std::int64_t> collections;  // collection ids; none means every collection
  FileFilterOption filter;
  std::optional<DateTime> from;  // inclusive
  // Inclusive. The earliest representable time stands for a bound before it: the stored times
  // clamped to it come from unknown earlier dates, so nothing is shown to lie before the bound
  // and nothing matches.
  std::optional<DateTime> to;
};

// One file a search found, with what the catalogue knows of it.
struct FoundFile {
  Utf8Path path;           // the full path
  std::string collection;  // the collection's name
  std::string name;        // the display name
  DateTime time{};
  Type typ = Type::Image;
  std::optional<Point> position;
  std::optional<Location> place;  // the place of the position (see FoundDetail)
  std::optional<Resolution> resolution;
  std::optional<Duration> duration;
  std::optional<Utf8Path> thumbnail;  // present on disk (see FoundDetail)
  FileTags tags;                      // read when a criterion needs them, and for Everything
};

// How much a search tells of each file beyond its row: a place and a thumbnail cost a look-up
// each, which a list of paths does without.
enum class FoundDetail : std::uint8_t {
  Row,         // the place only when a criterion needed it, no thumbnail
  Everything,  // the place of every position, the thumbnail when there is one, and the tags
};

// A read-only look at a catalogue that answers searches from its rows without building its
// tree: the criteria that SQL can judge (times, type, the presence of a position or a size, the
// files that have a rating of at least some stars, a label, or one of the keywords that hold a
// text) go into the query as bound parameters, the others are judged on the rows that pass, and
// places are computed only for those rows, once per distinct position.
//
// The finder reads every table from one snapshot, held from open() until it is destroyed.
class FileFinder {
 public:
  // Opens the catalogue at `location`; fails with DatabaseNotExist when there is none.
  [[nodiscard]] static Result<FileFinder> open(const CatalogueLocation& location);

  FileFinder(FileFinder&&) noexcept;
  FileFinder& operator=(FileFinder&&) noexcept;
  ~FileFinder();

  // The collections in catalogue order.
  [[nodiscard]] const std::vector<CatalogueCollection>& collections() const noexcept {
    return collections_;
  }

  // The first collection, in catalogue order, named exactly `name`.
  [[nodiscard]] std::optional<std::int64_t> collection_id(std::string_view name) const;

  using Visit = std::function<Status(const FoundFile&)>;

  // Hands every file that passes the criteria to `visit`, earlier first, equal times by path;
  // stops at the first failure of `visit` and returns it.
  [[nodiscard]] Status find(const FindCriteria& criteria, FoundDetail detail, const Visit& visit);

 private:
  struct State;

  FileFinder(std::unique_ptr<State> state, std::vector<CatalogueCollection> collections);

  std::unique_ptr<State> state_;
  std::vector<CatalogueCollection> collections_;
};

}  // namespace plimo
