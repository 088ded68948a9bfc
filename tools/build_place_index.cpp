// Build-time generator: turns the place table, the country table and the zone country table into
// the data the library embeds, so that nothing is parsed at run time.
//
// usage: build_place_index PLACES.csv COUNTRIES.csv ZONE_COUNTRIES.csv INDEX.bin COUNTRIES.inc
//                          ZONE_COUNTRIES.inc
//
// INDEX.bin is the place index of places/place_index_format.hpp; COUNTRIES.inc holds the rows of
// the country table and ZONE_COUNTRIES.inc the rows of the zone country table that name a
// country, as C++ initialisers. Every row of the tables is checked, and a country code that the
// country table lacks fails the build.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "places/country.hpp"
#include "places/place_index_format.hpp"

namespace {

namespace index = plimo::place_index;

// A problem in the input, reported with its file and line.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Binary mode keeps the line ends as they are on disk, so lines_of can insist on the exact end a
// table uses on whatever platform runs the build.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw InputError(path + ": cannot open");
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lines of a text, split at the given line end, which every line must carry.
std::vector<std::string_view> lines_of(std::string_view text, std::string_view line_end,
                                       const std::string& path) {
  // The views point into the caller's text, so that text must outlive them. An empty text gives no
  // lines at all, which is why callers test for that before looking at the header.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find(line_end);
    if (end == std::string_view::npos) {
      throw InputError(path + ": the last line has no line end");
    }
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + line_end.size());
  }
  return lines;
}

// The fields of one comma-separated line; a field may be quoted, with "" for a quote inside.
std::vector<std::string> fields_of(std::string_view line) {
  // Starting with one field means an empty line yields a single empty field and "a," yields two,
  // so a caller's count check sees trailing empty fields.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // The doubled quote has to be tested before the closing one. For example, "a ""b""",c gives
      // the fields a "b" and c; the extra ++i skips the second quote of each pair.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"' && fields.back().empty()) {
      // A quote opens a quoted field when nothing has been collected for it yet; after other
      // characters it is kept as plain text, as in 5"x.
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  if (quoted) {
    throw InputError("unterminated quote");
  }
  return fields;
}

// Takes exactly the given number of ASCII capitals. Comparing character ranges keeps the result
// independent of the locale.
bool is_upper(std::string_view text, std::size_t size) {
  return text.size() == size &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// A decimal coordinate with at most five decimals, in hundred-thousandths of a degree. Parsing
// the digits, not a double, keeps the value exact.
std::int32_t parse_coordinate(std::string_view text, std::int32_t limit) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) {
    text.remove_prefix(1);
  }
  // Without a point, find returns npos and substr(0, npos) takes the whole text as the integer
  // part.
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view decimals =
      point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  const auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // The digit test holds for an empty string, so a missing integer part and a point with nothing
  // after it need their own conditions: ".5" and "12." are both refused, while "12" passes.
  if (whole.empty() || whole.size() > 3 || decimals.size() > 5 || !digits(whole) ||
      !digits(decimals) || (point != std::string_view::npos && decimals.empty())) {
    throw InputError("bad coordinate '" + std::string(text) + "'");
  }
  std::int64_t value = 0;
  for (const char c : whole) {
    value = value * 10 + (c - '0');
  }
  // Missing decimals count as zeros, so the value comes out at the same scale however many were
  // written. With "-33.8688", 33 grows to 3386880, and the sign is put back at the end to give
  // -3386880.
  for (std::size_t i = 0; i < 5; ++i) {
    value = value * 10 + (i < decimals.size() ? decimals[i] - '0' : 0);
  }
  // The limit itself is allowed: with a limit of 90, "90" gives 9000000 and passes, while
  // "90.00001" gives 9000001 and fails. Once this holds for the limits used here, 90 and 180, the
  // value fits 32 bits.
  if (value > std::int64_t{limit} * 100000) {
    throw InputError("coordinate out of range '" + std::string(text) + "'");
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

// One checked row of the country table. The numeric code stays text because its leading zeros
// matter, as in "004".
struct CountryRow {
  std::string numeric;
  std::string alpha2;
  std::string alpha3;
  std::string name;
};

std::vector<CountryRow> read_countries(const std::string& path) {
  const std::string text = read_file(path);
  const std::vector<std::string_view> lines = lines_of(text, "\n", path);
  if (lines.empty() || lines.front() != "numeric,alpha2,alpha3,name") {
    throw InputError(path + ": unexpected header");
  }
  std::vector<CountryRow> rows;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = fields_of(lines[i]);
    // Letters and inner spaces are all a name may hold, so countries_source can put it between
    // quotes without escaping.
    const bool name_ok = f.size() == 4 && !f[3].empty() && f[3].front() != ' ' &&
                         f[3].back() != ' ' && std::all_of(f[3].begin(), f[3].end(), [](char c) {
                           return c == ' ' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
                         });
    if (!name_ok || f[0].size() != 3 ||
        !std::all_of(f[0].begin(), f[0].end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        !is_upper(f[1], 2) || !is_upper(f[2], 3)) {
      // Index 0 is the header, so lines[i] is line i + 1 of the file.
      throw InputError(path + ":" + std::to_string(i + 1) + ": malformed row");
    }
    // The order must be strict, so a repeated alpha-2 code fails here too. country_positions
    // relies on this for a distinct key per row.
    if (!rows.empty() && rows.back().alpha2 >= f[1]) {
      throw InputError(path + ":" + std::to_string(i + 1) + ": rows not sorted by alpha-2 code");
    }
    rows.push_back({f[0], f[1], f[2], f[3]});
  }
  return rows;
}

// The position of each country in the table, by alpha-2 code.
std::map<std::string, std::uint16_t, std::less<>> country_positions(
    const std::vector<CountryRow>& countries) {
  // country_trees makes one list per slot of this capacity and indexes it by country position, so
  // a larger table would run past the end of those lists.
  if (countries.size() > plimo::kCountryCapacity) {
    throw InputError("more countries than plimo::kCountryCapacity");
  }
  std::map<std::string, std::uint16_t, std::less<>> positions;
  for (std::size_t i = 0; i < countries.size(); ++i) {
    positions.emplace(countries[i].alpha2, static_cast<std::uint16_t>(i));
  }
  return positions;
}

std::string countries_source(const std::vector<CountryRow>& rows) {
  std::ostringstream out;
  out << "// Generated by tools/build_place_index.cpp from data/countries.csv.\n";
  for (const CountryRow& r : rows) {
    // The numeric code goes out twice, as text and as a number. Passing it through stoi drops
    // leading zeros, so "008" becomes 8; a bare 008 would be read by C++ as a malformed octal
    // literal.
    out << "{\"" << r.numeric << "\", " << std::stoi(r.numeric) << ", \"" << r.alpha2 << "\", \""
        << r.alpha3 << "\", \"" << r.name << "\"},\n";
  }
  return out.str();
}

// The zone country table as C++ initialisers: one row per zone and country, as the zone's name and
// the country's position in the country table, sorted by zone and then position. A sea zone
// (a row with an empty code) has no row; so has a zone the table does not name.
std::string zone_countries_source(const std::string& path,
                                  const std::map<std::string, std::uint16_t, std::less<>>& codes) {
  const std::string text = read_file(path);
  const std::vector<std::string_view> lines = lines_of(text, "\n", path);
  if (lines.empty() || lines.front() != "zone,cc") {
    throw InputError(path + ": unexpected header");
  }
  // These characters need no escaping inside a C++ string literal, which lets the zone name be
  // written out as it stands.
  const auto zone_character = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '_' || c == '-' || c == '+';
  };
  std::vector<std::tuple<std::string, std::uint16_t, std::string>> rows;
  std::string previous_zone;
  std::string previous_code;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string where = path + ":" + std::to_string(i + 1) + ": ";
    const std::vector<std::string> f = fields_of(lines[i]);
    if (f.size() != 2 || f[0].empty() || !std::all_of(f[0].begin(), f[0].end(), zone_character) ||
        !(f[1].empty() || is_upper(f[1], 2))) {
      throw InputError(where + "malformed row");
    }
    // Both previous values start empty and a zone name may not be empty, so the first row passes.
    // An equal pair is refused as well, which rules out duplicate rows.
    if (std::tie(f[0], f[1]) <= std::tie(previous_zone, previous_code)) {
      throw InputError(where + "rows not sorted by zone and code");
    }
    // An empty code sorts before any other, so a zone that mixes the two kinds has its empty row
    // first; the next row of that zone is then caught because previous_code is empty.
    if (f[0] == previous_zone && (f[1].empty() || previous_code.empty())) {
      throw InputError(where + "a sea zone with a country");
    }
    // Remembered before sea zones are skipped, so that the row after a sea zone is still checked
    // against it.
    previous_zone = f[0];
    previous_code = f[1];
    if (f[1].empty()) {
      continue;
    }
    const auto country = codes.find(f[1]);
    if (country == codes.end()) {
      throw InputError(where + "country code '" + f[1] + "' is not in the country table");
    }
    rows.emplace_back(f[0], country->second, f[1]);
  }
  // Tuples compare by zone and then by country position; the code is carried along for the
  // trailing comment of the generated row.
  std::sort(rows.begin(), rows.end());
  std::ostringstream out;
  out << "// Generated by tools/build_place_index.cpp from data/zone_countries.csv.\n";
  for (const auto& [zone, country, code] : rows) {
    out << "{\"" << zone << "\", " << country << "},  // " << code << "\n";
  }
  return out.str();
}

// The index under construction: records in table order, strings and divisions shared.
class IndexBuilder {
 public:
  explicit IndexBuilder(std::map<std::string, std::uint16_t, std::less<>> country_index)
      : country_index_(std::move(country_index)) {}

  // Takes one row as lat, lon, name, admin1, admin2, cc. Names go into the string pool and the two
  // admin names with the country into a shared division, so the record itself holds just numbers.
  // Throws InputError without a file position, which run adds.
  void add(const std::vector<std::string>& f) {
    if (f.size() != 6) {
      throw InputError("expected 6 fields, found " + std::to_string(f.size()));
    }
    const auto country = country_index_.find(f[5]);
    if (country == country_index_.end()) {
      throw InputError("country code '" + f[5] + "' is not in the country table");
    }
    // Only the place name is required; the admin names may be empty and then share the pool's
    // single empty string.
    if (f[2].empty()) {
      throw InputError("place without a name");
    }
    const auto division_key = std::make_tuple(string(f[3]), string(f[4]), country->second);
    // The current size of divisions_ is the number a new division will get. For a known key,
    // emplace leaves the map alone and returns the number given earlier, so the places of one
    // division share it.
    auto [division, inserted] =
        division_index_.emplace(division_key, static_cast<std::uint32_t>(divisions_.size()));
    if (inserted) {
      divisions_.push_back(
          {std::get<0>(division_key), std::get<1>(division_key), country->second, 0});
    }
    records_.push_back(
        {parse_coordinate(f[0], 90), parse_coordinate(f[1], 180), string(f[2]), division->second});
  }

  // The index with the places ordered as the tree.
  std::string finish() {
    // Points are indexed by row number, like records_, and stay in that order; the trees are built
    // by permuting row numbers instead.
    std::vector<index::UnitPoint> points;
    points.reserve(records_.size());
    for (const index::PlaceRecord& r : records_) {
      points.push_back(index::unit_point(r.latitude / index::kCoordinateScale,
                                         r.longitude / index::kCoordinateScale));
    }
    // After build_tree, order[p] is the row number of the place at tree position p, while axes is
    // indexed by the tree position p itself.
    std::vector<std::uint32_t> order(records_.size());
    std::iota(order.begin(), order.end(), 0U);
    std::vector<std::uint8_t> axes(records_.size(), 0);
    build_tree(points, order, axes, 0, order.size());

    index::Header header{};
    std::memcpy(header.magic, index::kMagic, sizeof(header.magic));
    // The counts must be set before sections_of is called, since the section offsets are worked
    // out from this header.
    header.place_count = static_cast<std::uint32_t>(records_.size());
    header.division_count = static_cast<std::uint32_t>(divisions_.size());
    header.string_bytes = static_cast<std::uint32_t>(strings_.size());
    const index::Sections at = index::sections_of(header);

    // Filling with zeros gives any gap between sections a fixed content, so equal input gives
    // equal bytes.
    std::string blob(at.end, '\0');
    const auto put = [&blob](std::size_t offset, const void* data, std::size_t size) {
      std::memcpy(blob.data() + offset, data, size);
    };
    put(0, &header, sizeof(header));
    // Node i and record i describe the same place, so a position found in the tree also finds its
    // record. Writing one array in another order would break that link.
    for (std::size_t i = 0; i < order.size(); ++i) {
      const index::Node node{points[order[i]], axes[i], 0};
      put(at.nodes + i * sizeof(index::Node), &node, sizeof(node));
      put(at.records + i * sizeof(index::PlaceRecord), &records_[order[i]],
          sizeof(index::PlaceRecord));
    }
    // Needs the finished order, because the country entries name places by their final tree
    // position.
    const auto [starts, entries] = country_trees(points, order);
    put(at.country_starts, starts.data(), starts.size() * sizeof(std::uint32_t));
    put(at.country_entries, entries.data(), entries.size() * sizeof(index::CountryEntry));
    // Divisions and strings are written in the order they were added, unlike the records: the
    // records hold division numbers and string offsets that were fixed in add.
    for (std::size_t i = 0; i < divisions_.size(); ++i) {
      put(at.divisions + i * sizeof(index::Division), &divisions_[i], sizeof(index::Division));
    }
    put(at.strings, strings_.data(), strings_.size());
    return blob;
  }

  [[nodiscard]] std::size_t size() const { return records_.size(); }

 private:
  // The offset of a string in the pool, adding it the first time.
  std::uint32_t string(const std::string& text) {
    // The length is stored in one byte ahead of the text, and 255 is the largest value that byte
    // can hold.
    if (text.size() > 255) {
      throw InputError("name longer than 255 characters");
    }
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; })) {
      throw InputError("name with a character that is not printable ASCII");
    }
    // The offset is that of the length byte, not of the first character. In an empty pool "Rome"
    // gets offset 0 and takes five bytes, so the next new string gets offset 5; a second "Rome"
    // gets 0 again.
    const auto [found, inserted] =
        string_index_.emplace(text, static_cast<std::uint32_t>(strings_.size()));
    if (inserted) {
      strings_ += static_cast<char>(text.size());
      strings_ += text;
    }
    return found->second;
  }

  // The trees of each country's places, in the order of the country table: where each country's
  // entries start, and the entries, which name places by their position in the tree of all,
  // `order`.
  [[nodiscard]] std::pair<std::vector<std::uint32_t>, std::vector<index::CountryEntry>>
  country_trees(const std::vector<index::UnitPoint>& points,
                const std::vector<std::uint32_t>& order) const {
    // A position shares its entry with the split axis, so it has to fit under the mask. Positions
    // run up to one less than the count.
    if (order.size() > index::CountryEntry::kPlaceMask) {
      throw InputError("too many places for the country trees");
    }
    // There is a list for each slot of the capacity, not just for the countries in the table, so
    // the number of starts is fixed at kCountryCapacity + 1.
    std::vector<std::vector<std::uint32_t>> members(plimo::kCountryCapacity);
    std::vector<std::uint32_t> position_of(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      // The inverse of order: if order is {2, 0, 1}, position_of becomes {1, 2, 0}.
      position_of[order[i]] = static_cast<std::uint32_t>(i);
      // The lists hold row numbers, because build_tree looks points up by row. A record has no
      // country of its own; it is reached through its division.
      members[divisions_[records_[order[i]].division].country].push_back(order[i]);
    }
    std::vector<std::uint32_t> starts;
    std::vector<index::CountryEntry> entries;
    for (std::vector<std::uint32_t>& country : members) {
      starts.push_back(static_cast<std::uint32_t>(entries.size()));
      std::vector<std::uint8_t> axes(country.size(), 0);
      // Each country gets a separate tree with its own split axes, since the spread of its places
      // differs from that of the whole table.
      build_tree(points, country, axes, 0, country.size());
      for (std::size_t i = 0; i < country.size(); ++i) {
        // Translates the row number into the position in the tree of all places, and packs it with
        // the axis this country's tree splits on there.
        entries.push_back(index::CountryEntry::of(position_of[country[i]], axes[i]));
      }
    }
    // The closing start lets country c's entries be read as the range from starts[c] to starts[c +
    // 1], the last one included. With 3, 0 and 2 places in the first three countries, the starts
    // begin 0, 3, 3, 5, and an empty country has two equal ones.
    starts.push_back(static_cast<std::uint32_t>(entries.size()));
    return {std::move(starts), std::move(entries)};
  }

  // Orders order[low, high) as an implicit tree: the node at the middle splits on the coordinate
  // of widest spread, and ties are broken by row number so the output is reproducible.
  static void build_tree(const std::vector<index::UnitPoint>& points,
                         std::vector<std::uint32_t>& order, std::vector<std::uint8_t>& axes,
                         std::size_t low, std::size_t high) {
    // A range of one place is a leaf and keeps the axis 0 that the caller filled in.
    if (high - low < 2) {
      return;
    }
    // The bounds start the wrong way round, so the first point replaces them both as long as its
    // coordinates lie between -2 and 2.
    double lowest[3] = {2, 2, 2};
    double highest[3] = {-2, -2, -2};
    for (std::size_t i = low; i < high; ++i) {
      for (unsigned axis = 0; axis < 3; ++axis) {
        const double c = index::coordinate(points[order[i]], axis);
        lowest[axis] = std::min(lowest[axis], c);
        highest[axis] = std::max(highest[axis], c);
      }
    }
    unsigned axis = 0;
    for (unsigned a = 1; a < 3; ++a) {
      // The strict comparison keeps the lower axis when two spreads are equal, so the choice is
      // fixed.
      if (highest[a] - lowest[a] > highest[axis] - lowest[axis]) {
        axis = a;
      }
    }
    // A reader has to compute the middle the same way, because the tree stores no child links. For
    // the range 0 to 5 the node is 2, with children in [0, 2) and [3, 5); a range of two has a
    // left child and no right one.
    const std::size_t middle = low + (high - low) / 2;
    const auto first = order.begin();
    // A full sort is not needed: nth_element puts the median in the middle, with nothing greater
    // before it and nothing smaller after it. The row number makes the order total, so which
    // places fall on each side is fully determined. Places with an equal coordinate can end up on
    // both sides of the node.
    std::nth_element(
        first + static_cast<std::ptrdiff_t>(low), first + static_cast<std::ptrdiff_t>(middle),
        first + static_cast<std::ptrdiff_t>(high), [&](std::uint32_t a, std::uint32_t b) {
          const double ca = index::coordinate(points[a], axis);
          const double cb = index::coordinate(points[b], axis);
          return ca < cb || (ca == cb && a < b);
        });
    axes[middle] = static_cast<std::uint8_t>(axis);
    // The middle belongs to neither half, so deeper calls leave the node in place. The halving
    // keeps the recursion depth logarithmic in the number of places.
    build_tree(points, order, axes, low, middle);
    build_tree(points, order, axes, middle + 1, high);
  }

  std::map<std::string, std::uint16_t, std::less<>> country_index_;
  // In row order, also after finish, which applies the tree order while writing.
  std::vector<index::PlaceRecord> records_;
  // A division's place in this vector is the number the records refer to, so entries must not be
  // moved or removed.
  std::vector<index::Division> divisions_;
  // Keyed by the string offsets of the two admin names and the country position. Offsets can stand
  // in for the names because the pool stores equal strings once.
  std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint16_t>, std::uint32_t> division_index_;
  std::unordered_map<std::string, std::uint32_t> string_index_;
  std::string strings_;
};

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The explicit flush brings out write errors that the destructor would swallow. A failed open is
  // caught here as well, since the stream is then already in a failed state.
  if (!out.flush()) {
    throw InputError(path + ": cannot write");
  }
}

// The members stand in the order of the command line, because main fills them by position. All are
// strings, so the compiler would not notice a swap.
struct Paths {
  std::string places;
  std::string countries;
  std::string zone_countries;
  std::string index_out;
  std::string countries_out;
  std::string zone_countries_out;
};

// The country table comes first because the zones and the places are resolved against its
// positions. All three tables are read and checked, and the index is built, before the first
// output is opened, so bad input leaves existing outputs as they were.
void run(const Paths& paths) {
  const std::string& places_path = paths.places;
  const std::vector<CountryRow> countries = read_countries(paths.countries);
  const auto positions = country_positions(countries);
  const std::string zone_countries = zone_countries_source(paths.zone_countries, positions);
  IndexBuilder builder(positions);
  const std::string text = read_file(places_path);
  // Unlike the other two tables, this one must have CRLF line ends. Lines are split before quotes
  // are looked at, so a quoted field cannot contain a line end.
  const std::vector<std::string_view> lines = lines_of(text, "\r\n", places_path);
  if (lines.empty() || lines.front() != "lat,lon,name,admin1,admin2,cc") {
    throw InputError(places_path + ": unexpected header");
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    try {
      builder.add(fields_of(lines[i]));
    } catch (const InputError& e) {
      // Adds the position that fields_of and add do not know, then ends the build at the first bad
      // row.
      throw InputError(places_path + ":" + std::to_string(i + 1) + ": " + e.what());
    }
  }
  // A file with just the header passes the loop above, so it has to be refused here.
  if (builder.size() == 0) {
    throw InputError(places_path + ": no places");
  }
  write_file(paths.index_out, builder.finish());
  write_file(paths.countries_out, countries_source(countries));
  write_file(paths.zone_countries_out, zone_countries);
}

}  // namespace

int main(int argc, char** argv) {
  // The program name and six paths make seven. Wrong usage exits with 2 and a failed build with 1,
  // so a build script can tell them apart.
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: build_place_index PLACES.csv COUNTRIES.csv ZONE_COUNTRIES.csv INDEX.bin "
                 "COUNTRIES.inc ZONE_COUNTRIES.inc\n");
    return 2;
  }
  try {
    run({argv[1], argv[2], argv[3], argv[4], argv[5], argv[6]});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "build_place_index: %s\n", e.what());
    return 1;
  }
  return 0;
}
