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
#include "places/place_search.hpp"
#include "platform/handle.hpp"
#include "store/catalogue_rows.hpp"
#include "store/rows.hpp"
#include "store/sqlite.hpp"
#include "store/tags.hpp"

namespace plimo {

namespace fs = std::filesystem;

namespace {

using namespace rows;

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
  std::vector<std::variant<std::int64_t, double, std::string>> values;
};

// The keywords of the catalogue that hold the keyword criterion's text, as a JSON array of their
// ids for json_each(): a search reads the few thousand keywords once, rather than every file's.
Result<std::string> matching_keywords(sqlite3* db, const FileFilterOption& filter) {
  auto query = sql::Statement::prepare(db, "SELECT id, text FROM `Keywords`");
  if (!query) return fail(query.error());
  std::string ids = "[";
  auto read = query->for_each_row([&](const sql::Statement& row) -> Status {
    if (row.column_type(0) != SQLITE_INTEGER || row.column_type(1) != SQLITE_TEXT) return {};
    if (to_lower(row.text(1)).find(filter.keyword()) == std::string::npos) return {};
    ids += fmt::format("{}{}", ids.size() > 1 ? "," : "", row.int64(0));
    return {};
  });
  if (!read) return fail(read.error());
  return ids + "]";
}

FilesQuery files_query(const FindCriteria& criteria, const TimeSpan& span,
                       const std::optional<std::string>& keywords) {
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
  // The tag criteria pick the few files that have tags by their row ids.
  if (criteria.filter.min_rating && *criteria.filter.min_rating > 0) {
    conditions.emplace_back("id IN (SELECT file FROM `FileTags` WHERE rating >= ?)");
    query.values.emplace_back(std::int64_t{*criteria.filter.min_rating});
  }
  if (!criteria.filter.label().empty()) {
    conditions.emplace_back("id IN (SELECT file FROM `FileTags` WHERE labels IS NOT NULL)");
  }
  if (keywords) {
    conditions.emplace_back(
        "id IN (SELECT file FROM `FileKeywords` WHERE keyword IN (SELECT value FROM "
        "json_each(?)))");
    query.values.emplace_back(*keywords);
  }
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    query.text += i == 0 ? " WHERE " : " AND ";
    query.text += conditions[i];
  }
  return query;
}

// A file that passed, until the matches are sorted.
struct Match {
  DateTime time{};
  std::int64_t parent = 0;  // the folder's row id
  std::string path;
  std::string name;
  std::size_t collection = kNoCollection;
  Type typ = Type::Image;
  std::optional<Point> position;
  std::optional<std::uint32_t> place;  // the position in GEOCODER's table, when it was needed
  std::optional<Resolution> resolution;
  std::optional<Duration> duration;
  std::int64_t id = 0;
};

}  // namespace

struct FileFinder::State {
  CatalogueSnapshot catalogue;
  fs::path thumbnails;
};

FileFinder::FileFinder(std::unique_ptr<State> state, std::vector<CatalogueCollection> collections)
    : state_(std::move(state)), collections_(std::move(collections)) {}

FileFinder::FileFinder(FileFinder&&) noexcept = default;
FileFinder& FileFinder::operator=(FileFinder&&) noexcept = default;
FileFinder::~FileFinder() = default;

Result<FileFinder> FileFinder::open(const CatalogueLocation& location) {
  auto catalogue = open_snapshot(location, "Search the catalogue");
  if (!catalogue) return fail(catalogue.error());
  std::vector<CatalogueCollection> collections = std::move(catalogue->collections);
  return FileFinder(std::make_unique<State>(State{std::move(*catalogue), location.thumbnails}),
                    std::move(collections));
}

std::optional<std::int64_t> FileFinder::collection_id(std::string_view name) const {
  return collection_named(collections_, name);
}

namespace {

// The files that pass the criteria, in the order of the rows.
class Matcher {
 public:
  Matcher(const FindCriteria& criteria, const TimeSpan& span, const ResolvedFolders& folders,
          std::vector<bool> searched)
      : filter_(criteria.filter), span_(span), folders_(folders), searched_(std::move(searched)) {
    if (filter_.needs_place()) {
      sieve_.emplace([this](std::uint32_t place) { return filter_.place_matches(place); });
    }
  }

  // No place meets the place criteria: no file can.
  [[nodiscard]] bool matches_nothing() const { return sieve_ && sieve_->rules_out_everything(); }

  // Reads one row of the query of files_query(), and keeps it when it passes.
  Status read(const sql::Statement& row) {
    auto parent = required_integer(row, 0, "parent");
    if (!parent) return fail(parent.error());
    const auto folder = folders_.find(*parent);
    if (folder == folders_.end() || folder->second.collection == kNoCollection ||
        !searched_[folder->second.collection]) {
      return {};
    }
    auto position = read_position(row);
    if (!position) return fail(position.error());
    std::optional<std::uint32_t> place;
    if (sieve_) {
      if (!*position || sieve_->rules_out(**position)) return {};
      place = places_.at(**position);
      if (!filter_.place_matches(*place)) return {};
    }
    auto fields = read_file_columns(row);
    if (!fields) return fail(fields.error());
    const FilterSubject subject{fields->datas.time,       fields->name,
                                folder->second.path,      fields->datas.typ,
                                fields->datas.resolution, fields->datas.id};
    if (!filter_.matches_record(subject)) return {};
    if (fields->datas.time < span_.first || fields->datas.time > span_.last) return {};

    Match& match = matches_.emplace_back();
    match.time = fields->datas.time;
    match.parent = *parent;
    match.path.reserve(folder->second.path.size() + 1 + fields->filename.size());
    match.path.append(folder->second.path).append("/").append(fields->filename);
    match.name = std::string(fields->name);
    match.collection = folder->second.collection;
    match.typ = fields->datas.typ;
    match.position = *position;
    match.place = place;
    match.resolution = fields->datas.resolution;
    match.duration = fields->datas.duration;
    match.id = fields->datas.id;
    return {};
  }

  // The matches, earlier first, equal times by path.
  std::vector<Match> sorted() && {
    std::sort(matches_.begin(), matches_.end(), [](const Match& left, const Match& right) {
      if (left.time != right.time) return left.time < right.time;
      return Utf8Path::compare_paths(left.path, right.path) < 0;
    });
    return std::move(matches_);
  }

  PlaceCache& places() { return places_; }

 private:
  const FileFilterOption& filter_;
  const TimeSpan& span_;
  const ResolvedFolders& folders_;
  std::vector<bool> searched_;
  std::optional<PlaceSieve> sieve_;
  PlaceCache places_;
  std::vector<Match> matches_;
};

// The thumbnails of found files: each thumbnail directory listed once, and the names of each
// folder's files read once, for the thumbnail names they decide (see ThumbnailNames).
class FoundThumbnails {
 public:
  FoundThumbnails(sqlite3* db, const fs::path& thumbnails) : db_(db), thumbnails_(thumbnails) {}

  Result<std::optional<Utf8Path>> of(const Match& match, const CatalogueCollection& collection,
                                     std::string_view root) {
    // A collection whose name cannot name its thumbnails folder has none.
    auto collection_directory = collection_thumbnails_in(thumbnails_, collection.name);
    if (!collection_directory) return std::optional<Utf8Path>();
    const Utf8Path path(match.path);
    const Utf8Path directory = thumbnail_directory(collection_directory->native(),
                                                   Utf8Path::parent_of(root), path.parent());
    auto listing = listings_.find(directory.native());
    if (listing == listings_.end()) {
      listing = listings_.emplace(directory.native(), thumbnail_names(directory)).first;
    }
    if (listing->second.empty()) return std::optional<Utf8Path>();
    auto names = names_of(match.parent);
    if (!names) return fail(names.error());
    std::string name = (*(*names)->thumbnails)(path.filename());
    if (!listing->second.contains(name)) return std::optional<Utf8Path>();
    return std::optional<Utf8Path>(directory / name);
  }

 private:
  struct FolderNames {
    std::vector<std::string> names;
    std::unique_ptr<ThumbnailNames> thumbnails;  // views into names
  };

  Result<const FolderNames*> names_of(std::int64_t folder) {
    auto& slot = folders_[folder];
    if (slot) return slot.get();
    auto query = sql::Statement::prepare(db_, "SELECT filename FROM `Files` WHERE parent = ?1");
    if (!query) return fail(query.error());
    query->bind(1, folder);
    auto names = std::make_unique<FolderNames>();
    auto read = query->for_each_row([&names](const sql::Statement& row) -> Status {
      auto filename = required_text(row, 0, "filename");
      if (!filename) return fail(filename.error());
      names->names.emplace_back(*filename);
      return {};
    });
    if (!read) return fail(read.error());
    names->thumbnails = std::make_unique<ThumbnailNames>(
        std::vector<std::string_view>(names->names.begin(), names->names.end()));
    slot = std::move(names);
    return slot.get();
  }

  sqlite3* db_;
  const fs::path& thumbnails_;
  std::unordered_map<std::string, std::unordered_set<std::string>> listings_;
  std::unordered_map<std::int64_t, std::unique_ptr<FolderNames>> folders_;
};

}  // namespace

Status FileFinder::find(const FindCriteria& criteria, FoundDetail detail, const Visit& visit) {
  const TimeSpan span = time_span(criteria);
  if (span.empty()) return {};
  sqlite3* db = state_->catalogue.connection.get();
  auto folder_rows = read_folders(db);
  if (!folder_rows) return fail(folder_rows.error());
  const FolderTree tree = resolve_folders(*folder_rows, collections_);

  // The tags are read when a criterion or the detail needs them.
  std::optional<TagIndex> tags;
  if (criteria.filter.needs_tags() || detail == FoundDetail::Everything) {
    auto read = tag_rows::read_tags(db);
    if (!read) return fail(read.error());
    tags.emplace(std::move(*read));
  }
  std::optional<std::string> keywords;
  if (!criteria.filter.keyword().empty()) {
    auto matching = matching_keywords(db, criteria.filter);
    if (!matching) return fail(matching.error());
    if (*matching == "[]") return {};
    keywords = std::move(*matching);
  }
  FindCriteria with_tags = criteria;
  with_tags.filter.with_tags(tags ? &*tags : nullptr);

  const FilesQuery text = files_query(with_tags, span, keywords);
  auto query = sql::Statement::prepare(db, text.text);
  if (!query) return fail(query.error());
  for (std::size_t i = 0; i < text.values.size(); ++i) {
    std::visit(
        [&](const auto& value) {
          if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
            query->bind(static_cast<int>(i + 1), std::string_view(value));
          } else {
            query->bind(static_cast<int>(i + 1), value);
          }
        },
        text.values[i]);
  }
  Matcher matcher(with_tags, span, tree.folders,
                  searched_collections(collections_, criteria.collections));
  if (matcher.matches_nothing()) return {};
  auto read =
      query->for_each_row([&matcher](const sql::Statement& row) { return matcher.read(row); });
  if (!read) return fail(read.error());
  PlaceCache& places = matcher.places();
  std::vector<Match> matches = std::move(matcher).sorted();

  FoundThumbnails thumbnails(db, state_->thumbnails);
  for (Match& match : matches) {
    const CatalogueCollection& collection = collections_[match.collection];
    std::optional<std::uint32_t> place = match.place;
    std::optional<Utf8Path> thumbnail;
    if (detail == FoundDetail::Everything) {
      if (match.position && !place) place = places.at(*match.position);
      auto found = thumbnails.of(match, collection, tree.roots[match.collection]);
      if (!found) return fail(found.error());
      thumbnail = std::move(*found);
    }
    FoundFile found{Utf8Path(std::move(match.path)),
                    collection.name,
                    std::move(match.name),
                    match.time,
                    match.typ,
                    match.position,
                    std::nullopt,
                    match.resolution,
                    match.duration,
                    std::move(thumbnail),
                    tags ? tags->tags_of(match.id) : FileTags{}};
    if (place) found.place = Location(*found.position, (*GEOCODER)[*place]);
    if (auto ok = visit(found); !ok) return ok;
  }
  return {};
}

}  // namespace plimo
