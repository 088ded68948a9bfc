#include "store/find.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "places/geocoder.hpp"
#include "places/place_index_format.hpp"
#include "platform/handle.hpp"
#include "platform/log.hpp"
#include "store/migrations.hpp"
#include "store/rows.hpp"
#include "store/sqlite.hpp"

namespace plimo {

namespace fs = std::filesystem;

namespace {

using namespace rows;

constexpr std::size_t kNoCollection = static_cast<std::size_t>(-1);

// A folder with its full path and the collection it belongs to (kNoCollection for a folder that
// no collection's root reaches, which the loader never shows either).
struct ResolvedFolder {
  std::string path;
  std::size_t collection = kNoCollection;
};

struct FolderRow {
  std::string name;
  std::optional<std::int64_t> parent;
  std::optional<std::int64_t> collection;
};

using FolderRows = std::unordered_map<std::int64_t, FolderRow>;
using ResolvedFolders = std::unordered_map<std::int64_t, ResolvedFolder>;

struct FolderTree {
  ResolvedFolders folders;
  std::vector<std::string> roots;  // the directory of each collection, empty without a root
};

Result<FolderRows> read_folders(sqlite3* db) {
  auto query = sql::Statement::prepare(db, "SELECT id, name, parent, collection FROM `Folders`");
  if (!query) return fail(query.error());
  FolderRows rows;
  auto read = query->for_each_row([&rows](const sql::Statement& row) -> Status {
    auto id = required_integer(row, 0, "id");
    auto name = required_text(row, 1, "Folders.name");
    auto parent = optional_integer(row, 2, "parent");
    auto collection = optional_integer(row, 3, "collection");
    if (!id) return fail(id.error());
    if (!name) return fail(name.error());
    if (!parent) return fail(parent.error());
    if (!collection) return fail(collection.error());
    if (*parent) {
      if (auto ok = check_name(*name, "Folders.name"); !ok) return ok;
    }
    rows.emplace(*id, FolderRow{std::string(*name), *parent, *collection});
    return {};
  });
  if (!read) return fail(read.error());
  return rows;
}

// Every folder with its path and collection. A collection's root is its folder of the lowest id,
// as the loader takes the first; other parentless folders lead nowhere.
FolderTree resolve_folders(const FolderRows& rows,
                           const std::vector<CatalogueCollection>& collections) {
  std::unordered_map<std::int64_t, std::size_t> collection_index;
  for (std::size_t i = collections.size(); i-- > 0;) collection_index[collections[i].id] = i;
  std::unordered_map<std::int64_t, std::int64_t> root_of;
  for (const auto& [id, row] : rows) {
    if (row.parent || !row.collection) continue;
    auto [at, inserted] = root_of.emplace(*row.collection, id);
    if (!inserted) at->second = std::min(at->second, id);
  }

  FolderTree tree;
  tree.roots.resize(collections.size());
  ResolvedFolders& resolved = tree.folders;
  resolved.reserve(rows.size());
  std::vector<std::int64_t> chain;
  for (const auto& [start, start_row] : rows) {
    if (resolved.contains(start)) continue;
    // Walk up to a folder already resolved, a root, or a dead end.
    chain.clear();
    std::int64_t id = start;
    ResolvedFolder base;
    bool reached = false;
    for (;;) {
      if (auto known = resolved.find(id); known != resolved.end()) {
        base = known->second;
        reached = true;
        break;
      }
      const auto row = rows.find(id);
      if (row == rows.end() || chain.size() > kMaxFolderDepth) break;
      chain.push_back(id);
      if (!row->second.parent) {
        const auto collection = row->second.collection
                                    ? collection_index.find(*row->second.collection)
                                    : collection_index.end();
        const auto root =
            row->second.collection ? root_of.find(*row->second.collection) : root_of.end();
        if (collection != collection_index.end() && root != root_of.end() && root->second == id) {
          chain.pop_back();
          base = ResolvedFolder{row->second.name, collection->second};
          tree.roots[collection->second] = row->second.name;
          resolved.emplace(id, base);
          reached = true;
        }
        break;
      }
      id = *row->second.parent;
    }
    // Down the chain again, from the top.
    for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
      if (reached && base.collection != kNoCollection) {
        base.path += '/';
        base.path += rows.at(*link).name;
      } else {
        base = ResolvedFolder{};
      }
      resolved.emplace(*link, base);
    }
  }
  return tree;
}

// A time span, both ends inclusive.
struct TimeSpan {
  DateTime first = DateTime::min();
  DateTime last = DateTime::max();

  [[nodiscard]] bool empty() const noexcept { return last < first; }
};

// The span the date criteria allow: the year, narrowed by the month and the day when they are
// set too, and the explicit bounds. Month or day alone are judged row by row.
TimeSpan time_span(const FindCriteria& criteria) {
  using namespace std::chrono;
  constexpr TimeSpan kNothing{DateTime::max(), DateTime::min()};
  TimeSpan span;
  const FileFilterOption& filter = criteria.filter;
  if (filter.year) {
    // Outside the range that stored times cover, no file has the year.
    if (*filter.year < 1677 || *filter.year > 2262) return kNothing;
    const year year_value{*filter.year};
    local_days first{};
    local_days next{};
    if (filter.month && (*filter.month < 1 || *filter.month > 12)) {
      return kNothing;
    }
    if (filter.month && filter.day) {
      const year_month_day date{year_value, month{*filter.month}, day{*filter.day}};
      if (!date.ok()) return kNothing;
      first = local_days(date);
      next = first + days(1);
    } else if (filter.month) {
      const year_month start{year_value, month{*filter.month}};
      first = local_days(start / 1);
      next = local_days((start + months(1)) / 1);
    } else {
      first = local_days(year_value / January / 1);
      next = local_days((year_value + years(1)) / January / 1);
    }
    span.first = make_date_time(year_month_day(first), hours(0), minutes(0), seconds(0));
    const DateTime after = make_date_time(year_month_day(next), hours(0), minutes(0), seconds(0));
    // The year 2262 ends past the last representable time, which clamping gives back; a month
    // of 1677 may end before the earliest one, and then no stored time is known to lie in it.
    if (after == DateTime::min()) return kNothing;
    span.last = after == DateTime::max() ? after : after - nanoseconds(1);
  }
  if (criteria.from) span.first = std::max(span.first, *criteria.from);
  if (criteria.to) {
    if (*criteria.to == DateTime::min()) return kNothing;
    span.last = std::min(span.last, *criteria.to);
  }
  return span;
}

// The Files query with the conditions SQL can judge, and the values bound to them. The text is
// made only of fixed pieces: every value from the user is bound.
struct FilesQuery {
  std::string text;
  std::vector<std::variant<std::int64_t, double>> values;
};

FilesQuery files_query(const FindCriteria& criteria, const TimeSpan& span) {
  FilesQuery query{std::string(kFileColumns), {}};
  std::vector<std::string_view> conditions;
  if (span.first != DateTime::min()) {
    conditions.emplace_back("time >= ?");
    query.values.emplace_back(to_nanoseconds(span.first));
  }
  if (span.last != DateTime::max()) {
    conditions.emplace_back("time <= ?");
    query.values.emplace_back(to_nanoseconds(span.last));
  }
  if (criteria.filter.typ) {
    conditions.emplace_back("type = ?");
    query.values.emplace_back(static_cast<std::int64_t>(*criteria.filter.typ));
  }
  if (criteria.filter.needs_place()) {
    conditions.emplace_back("location_x IS NOT NULL AND location_y IS NOT NULL");
  }
  if (criteria.filter.min_megapixels) {
    conditions.emplace_back("res_x IS NOT NULL AND res_y IS NOT NULL");
  }
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    query.text += i == 0 ? " WHERE " : " AND ";
    query.text += conditions[i];
  }
  return query;
}

// The place of each distinct position, as its position in GEOCODER's table, searched once.
class PlaceCache {
 public:
  std::uint32_t at(Point point) {
    const Key key{std::bit_cast<std::uint64_t>(point.x), std::bit_cast<std::uint64_t>(point.y)};
    auto found = places_.find(key);
    if (found == places_.end()) {
      found = places_.emplace(key, GEOCODER->nearest_index(point.x, point.y)).first;
    }
    return found->second;
  }

 private:
  struct Key {
    std::uint64_t x;
    std::uint64_t y;
    friend bool operator==(const Key&, const Key&) = default;
  };

  struct Hash {
    std::size_t operator()(const Key& key) const noexcept {
      return std::hash<std::uint64_t>{}(key.x * 0x9E3779B97F4A7C15ULL ^ key.y);
    }
  };

  std::unordered_map<Key, std::uint32_t, Hash> places_;
};

// Tells of most positions, without searching the place tree, that their nearest place cannot
// meet the place criteria, so that a search for a few places does not geocode every position.
//
// The places that meet the criteria are gathered into one box per country on the unit sphere.
// The sphere is cut into cells of a degree by a degree; the first position in a cell costs one
// search, for the place nearest to the cell's centre. A position's nearest place is no farther
// than that place, so when every box lies farther still, no place of the criteria is nearest.
// All distances are straight lines through the sphere, the measure of the geocoder.
class PlaceSieve {
 public:
  explicit PlaceSieve(const FileFilterOption& filter) {
    const Geocoder& geocoder = *GEOCODER;
    std::unordered_map<const Country*, std::size_t> box_of;
    for (std::size_t i = 0; i < geocoder.size(); ++i) {
      if (!filter.place_matches(static_cast<std::uint32_t>(i))) continue;
      const Place place = geocoder[i];
      const auto [at, added] = box_of.emplace(place.country, boxes_.size());
      if (added) boxes_.emplace_back();
      boxes_[at->second].extend(place_index::unit_point(place.latitude, place.longitude));
    }
  }

  // No place of the table meets the criteria: no position can.
  [[nodiscard]] bool rules_out_everything() const noexcept { return boxes_.empty(); }

  // Whether the nearest place of a position surely fails the criteria.
  [[nodiscard]] bool rules_out(Point point) {
    const double latitude = point.x;
    const double longitude = point.y;
    if (!(latitude >= -90.0 && latitude <= 90.0 && longitude >= -180.0 && longitude <= 180.0)) {
      return false;
    }
    if (cells_.empty()) cells_.resize(kRows * kColumns);
    const auto row = std::min<std::size_t>(kRows - 1, static_cast<std::size_t>(latitude + 90.0));
    const auto column =
        std::min<std::size_t>(kColumns - 1, static_cast<std::size_t>(longitude + 180.0));
    Cell& cell = cells_[row * kColumns + column];
    if (cell.state == Cell::State::Unknown) settle(cell, row, column);
    if (cell.state == Cell::State::Out) return true;
    const place_index::UnitPoint unit = place_index::unit_point(latitude, longitude);
    const double to_anchor = std::sqrt(place_index::squared_distance(unit, cell.anchor));
    return distance_to_boxes(unit) > to_anchor + kMargin;
  }

 private:
  static constexpr std::size_t kRows = 180;
  static constexpr std::size_t kColumns = 360;
  // No point of a cell lies farther from its centre than half a degree along the meridian and
  // then half a degree along the parallel: one degree of arc, longer than its chord.
  static constexpr double kCellRadius = std::numbers::pi / 180.0;
  // Far above the rounding of these sums, far below any distance between two places.
  static constexpr double kMargin = 1e-9;

  struct Box {
    place_index::UnitPoint low{1, 1, 1};
    place_index::UnitPoint high{-1, -1, -1};

    void extend(const place_index::UnitPoint& point) {
      low = {std::min(low.x, point.x), std::min(low.y, point.y), std::min(low.z, point.z)};
      high = {std::max(high.x, point.x), std::max(high.y, point.y), std::max(high.z, point.z)};
    }

    [[nodiscard]] double squared_distance(const place_index::UnitPoint& point) const {
      const auto gap = [](double value, double lowest, double highest) {
        return value < lowest ? lowest - value : (value > highest ? value - highest : 0.0);
      };
      const double dx = gap(point.x, low.x, high.x);
      const double dy = gap(point.y, low.y, high.y);
      const double dz = gap(point.z, low.z, high.z);
      return dx * dx + dy * dy + dz * dz;
    }
  };

  struct Cell {
    enum class State : std::uint8_t { Unknown, Out, Check };
    State state = State::Unknown;
    place_index::UnitPoint anchor{};  // the place nearest to the cell's centre
  };

  [[nodiscard]] double distance_to_boxes(const place_index::UnitPoint& point) const {
    double nearest = std::numeric_limits<double>::infinity();
    for (const Box& box : boxes_) nearest = std::min(nearest, box.squared_distance(point));
    return std::sqrt(nearest);
  }

  void settle(Cell& cell, std::size_t row, std::size_t column) const {
    const double latitude = static_cast<double>(row) - 90.0 + 0.5;
    const double longitude = static_cast<double>(column) - 180.0 + 0.5;
    const place_index::UnitPoint centre = place_index::unit_point(latitude, longitude);
    const Place anchor = GEOCODER->nearest(latitude, longitude);
    cell.anchor = place_index::unit_point(anchor.latitude, anchor.longitude);
    const double centre_to_anchor = std::sqrt(place_index::squared_distance(centre, cell.anchor));
    // Every point of the cell lies within the radius of the centre: nearer than the anchor's
    // bound to no box means nearer to no box for the whole cell.
    const bool out =
        distance_to_boxes(centre) - kCellRadius > centre_to_anchor + kCellRadius + kMargin;
    cell.state = out ? Cell::State::Out : Cell::State::Check;
  }

  std::vector<Box> boxes_;
  std::vector<Cell> cells_;
};

// A file that passed, until the matches are sorted.
struct Match {
  DateTime time{};
  std::string path;
  std::string name;
  std::size_t collection = kNoCollection;
  Type typ = Type::Image;
  std::optional<Point> position;
  std::optional<std::uint32_t> place;  // the position in GEOCODER's table, when it was needed
  std::optional<Resolution> resolution;
  std::optional<Duration> duration;
};

// Whether a catalogue file is there and holds something.
Result<bool> catalogue_present(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) return false;
  if (error) return fail(Error::io(error, path.native()));
  if (status.type() != fs::file_type::regular) return true;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return fail(Error::io(error, path.native()));
  return size > 0;
}

}  // namespace

struct FileFinder::State {
  sql::Connection connection;
  std::optional<sql::Transaction> snapshot;
  fs::path thumbnails;
};

FileFinder::FileFinder(std::unique_ptr<State> state, std::vector<CatalogueCollection> collections)
    : state_(std::move(state)), collections_(std::move(collections)) {}

FileFinder::FileFinder(FileFinder&&) noexcept = default;
FileFinder& FileFinder::operator=(FileFinder&&) noexcept = default;
FileFinder::~FileFinder() = default;

Result<FileFinder> FileFinder::open(const CatalogueLocation& location) {
  auto present = catalogue_present(location.database);
  if (!present) return fail(present.error());
  if (!*present) return fail(Error(ErrorKind::DatabaseNotExist));
  log::database().debug("Search the catalogue in `{}`", location.database.native());

  auto connection = sql::open(location.database.native());
  if (!connection) return fail(connection.error());
  sqlite3* db = connection->get();
  if (auto ok = migrate(db); !ok) return fail(ok.error());
  auto state = std::make_unique<State>(State{std::move(*connection), {}, location.thumbnails});
  auto snapshot = sql::Transaction::begin(db);
  if (!snapshot) return fail(snapshot.error());
  state->snapshot.emplace(std::move(*snapshot));

  // The checks of every other command's load, with the same errors.
  auto head = read_catalogue_head(db);
  if (!head) return fail(head.error());
  std::vector<CatalogueCollection> collections;
  collections.reserve(head->collections.size());
  for (CollectionRow& row : head->collections) {
    collections.push_back(CatalogueCollection{row.id, std::move(row.name)});
  }
  return FileFinder(std::move(state), std::move(collections));
}

std::optional<std::int64_t> FileFinder::collection_id(std::string_view name) const {
  for (const CatalogueCollection& collection : collections_) {
    if (collection.name == name) return collection.id;
  }
  return std::nullopt;
}

Status FileFinder::find(const FindCriteria& criteria, FoundDetail detail, const Visit& visit) {
  const TimeSpan span = time_span(criteria);
  if (span.empty()) return {};
  sqlite3* db = state_->connection.get();

  auto folder_rows = read_folders(db);
  if (!folder_rows) return fail(folder_rows.error());
  const FolderTree tree = resolve_folders(*folder_rows, collections_);
  const ResolvedFolders& folders = tree.folders;

  std::vector<bool> searched(collections_.size(), criteria.collections.empty());
  for (std::size_t i = 0; i < collections_.size(); ++i) {
    if (std::find(criteria.collections.begin(), criteria.collections.end(), collections_[i].id) !=
        criteria.collections.end()) {
      searched[i] = true;
    }
  }

  const FilesQuery text = files_query(criteria, span);
  auto query = sql::Statement::prepare(db, text.text);
  if (!query) return fail(query.error());
  for (std::size_t i = 0; i < text.values.size(); ++i) {
    std::visit([&](auto value) { query->bind(static_cast<int>(i + 1), value); }, text.values[i]);
  }

  const FileFilterOption& filter = criteria.filter;
  const bool needs_place = filter.needs_place();
  std::optional<PlaceSieve> sieve;
  if (needs_place) {
    sieve.emplace(filter);
    if (sieve->rules_out_everything()) return {};
  }
  PlaceCache places;
  std::vector<Match> matches;
  auto read = query->for_each_row([&](const sql::Statement& row) -> Status {
    auto parent = required_integer(row, 0, "parent");
    if (!parent) return fail(parent.error());
    const auto folder = folders.find(*parent);
    if (folder == folders.end() || folder->second.collection == kNoCollection ||
        !searched[folder->second.collection]) {
      return {};
    }
    auto position = read_position(row);
    if (!position) return fail(position.error());
    std::optional<std::uint32_t> place;
    if (needs_place) {
      if (!*position || sieve->rules_out(**position)) return {};
      place = places.at(**position);
      if (!filter.place_matches(*place)) return {};
    }
    auto fields = read_file_columns(row);
    if (!fields) return fail(fields.error());
    const FilterSubject subject{fields->datas.time, fields->name, folder->second.path,
                                fields->datas.typ, fields->datas.resolution};
    if (!filter.matches_record(subject)) return {};
    if (fields->datas.time < span.first || fields->datas.time > span.last) return {};

    Match& match = matches.emplace_back();
    match.time = fields->datas.time;
    match.path.reserve(folder->second.path.size() + 1 + fields->filename.size());
    match.path.append(folder->second.path).append("/").append(fields->filename);
    match.name = std::string(fields->name);
    match.collection = folder->second.collection;
    match.typ = fields->datas.typ;
    match.position = *position;
    match.place = place;
    match.resolution = fields->datas.resolution;
    match.duration = fields->datas.duration;
    return {};
  });
  if (!read) return fail(read.error());

  std::sort(matches.begin(), matches.end(), [](const Match& left, const Match& right) {
    if (left.time != right.time) return left.time < right.time;
    return Utf8Path::compare_paths(left.path, right.path) < 0;
  });

  // The thumbnail directories of the found files, each listed once.
  std::unordered_map<std::string, std::unordered_set<std::string>> listings;
  for (Match& match : matches) {
    const CatalogueCollection& collection = collections_[match.collection];
    FoundFile found{Utf8Path(std::move(match.path)),
                    collection.name,
                    std::move(match.name),
                    match.time,
                    match.typ,
                    match.position,
                    std::nullopt,
                    match.resolution,
                    match.duration,
                    std::nullopt};
    if (detail == FoundDetail::Everything) {
      if (found.position && !match.place) match.place = places.at(*found.position);
      // A collection whose name cannot name its thumbnails folder has none.
      if (auto thumbnails = collection_thumbnails_in(state_->thumbnails, collection.name)) {
        const Utf8Path directory = thumbnail_directory(
            thumbnails->native(), Utf8Path::parent_of(tree.roots[match.collection]),
            found.path.parent());
        auto listing = listings.find(directory.native());
        if (listing == listings.end()) {
          listing = listings.emplace(directory.native(), thumbnail_names(directory)).first;
        }
        std::string name = thumbnail_name(found.path.filename());
        if (listing->second.contains(name)) found.thumbnail = directory / name;
      }
    }
    if (match.place) found.place = Location(*found.position, (*GEOCODER)[*match.place]);
    if (auto ok = visit(found); !ok) return ok;
  }
  return {};
}

}  // namespace plimo
