/*
 * Decides which files pass a set of criteria, either file by file through matches or over a whole
 * tree through the columns a FileIndex builds once. Texts compared without case are lowered when
 * set, so a comparison only needs the other side lowered. Place criteria are judged per place
 * rather than per file, and the answers (0 not judged, 1 pass, 2 fail) hold only for the texts
 * they were made with. Searching is const but fills such caches. The index keeps pointers to the
 * files, so the tree must stay unchanged while it is used.
 */
#include "model/filter.hpp"

#include <dlfcn.h>
#include <unicode/ustring.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "places/geocoder.hpp"
#include "platform/lazy.hpp"

namespace plimo {
namespace {

// Place names and country names are ASCII, so ASCII folding gives their full lower-case form.
bool contains_folded(std::string_view haystack, std::string_view lower_needle) {
  // Folding maps one byte to one byte, so a needle longer than the haystack can be refused before
  // any copying.
  if (lower_needle.size() > haystack.size()) return false;
  std::array<char, 256> buffer{};
  std::string heap;
  char* folded = buffer.data();
  // Up to 256 bytes are folded on the stack; only a longer text allocates.
  if (haystack.size() > buffer.size()) {
    heap.resize(haystack.size());
    folded = heap.data();
  }
  for (std::size_t i = 0; i < haystack.size(); ++i) {
    const char c = haystack[i];
    folded[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return std::string_view(folded, haystack.size()).find(lower_needle) != std::string_view::npos;
}

// Compares bytes, so case matters unless the caller has lowered both sides.
bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

namespace {

// ICU is only needed for text beyond ASCII, which few runs see; linking it would cost every run
// its loading and relocations. It is opened on the first such text and called through this
// table. The entry points carry ICU's version in their names (u_strToLower_72), so they are
// looked up under the names the headers of the same major version give them.
struct UnicodeApi {
  decltype(&u_strFromUTF8) from_utf8 = nullptr;
  decltype(&u_strToLower) to_lower = nullptr;
  decltype(&u_strToUTF8) to_utf8 = nullptr;
};

// Two steps are needed because # does not expand its argument: the outer macro first turns
// u_strToLower into u_strToLower_72, say, and the inner one makes that a string. With one step the
// lookup would use the name without its version.
#define PLIMO_ICU_NAME(symbol) PLIMO_ICU_TEXT(symbol)
#define PLIMO_ICU_TEXT(symbol) #symbol

// All three functions or none: a table with a gap is never returned, so callers test only the
// optional. The library stays open, which keeps the returned pointers valid.
std::optional<UnicodeApi> load_icu() {
  const std::string name = "libicuuc.so." PLIMO_ICU_NAME(U_ICU_VERSION_MAJOR_NUM);
  void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::nullopt;
  UnicodeApi api;
  api.from_utf8 =
      reinterpret_cast<decltype(api.from_utf8)>(dlsym(library, PLIMO_ICU_NAME(u_strFromUTF8)));
  api.to_lower =
      reinterpret_cast<decltype(api.to_lower)>(dlsym(library, PLIMO_ICU_NAME(u_strToLower)));
  api.to_utf8 =
      reinterpret_cast<decltype(api.to_utf8)>(dlsym(library, PLIMO_ICU_NAME(u_strToUTF8)));
  if (api.from_utf8 == nullptr || api.to_lower == nullptr || api.to_utf8 == nullptr) {
    return std::nullopt;
  }
  return api;
}

#undef PLIMO_ICU_TEXT
#undef PLIMO_ICU_NAME

constinit const Lazy<std::optional<UnicodeApi>> ICU(load_icu);

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The full lower-case form by ICU's root rules; nullopt when ICU is missing or the text is not
// UTF-8.
std::optional<std::string> unicode_lower(std::string_view text) {
  const auto& api = *ICU;
  // The limit, a quarter of the int32_t range, lets the length and the UTF-16 capacities below fit
  // the 32-bit sizes ICU takes.
  if (!api ||
      text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4)) {
    return std::nullopt;
  }
  const auto length = static_cast<std::int32_t>(text.size());
  UErrorCode status = U_ZERO_ERROR;
  // UTF-8 never takes fewer code units in UTF-16 than bytes, and lower-casing may grow a text.
  std::u16string wide(text.size() + 1, u'\0');
  std::int32_t wide_length = 0;
  // One unit per byte is enough room: "é" is two bytes and one unit, an emoji four bytes and two
  // units.
  api->from_utf8(wide.data(), static_cast<std::int32_t>(wide.size()), &wide_length, text.data(),
                 length, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // Twice the length leaves room for growth, as when "İ" becomes "i" and a combining dot, one unit
  // into two. A result that still did not fit would set a failure status and end in nullopt.
  std::u16string lower(static_cast<std::size_t>(wide_length) * 2 + 1, u'\0');
  const std::int32_t lower_length = api->to_lower(
      lower.data(), static_cast<std::int32_t>(lower.size()), wide.data(), wide_length, "", &status);
  if (U_FAILURE(status)) return std::nullopt;
  // A single unit takes at most three bytes in UTF-8, and a surrogate pair takes four for its two
  // units.
  std::string utf8(static_cast<std::size_t>(lower_length) * 3 + 1, '\0');
  std::int32_t utf8_length = 0;
  api->to_utf8(utf8.data(), static_cast<std::int32_t>(utf8.size()), &utf8_length, lower.data(),
               lower_length, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // Cuts off the spare zero bytes, which would otherwise be part of the search text and keep it
  // from matching.
  utf8.resize(static_cast<std::size_t>(utf8_length));
  return utf8;
}

}  // namespace

// ASCII text never touches ICU. When ICU cannot help, only A to Z are folded and other bytes stay
// as they are, so "ÉTÉ" becomes "ÉtÉ" instead of "été".
std::string to_lower(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    if (auto lower = unicode_lower(text)) return std::move(*lower);
  }
  return ascii_lower(text);
}

// The place answers were made for the former text, so each setter of a place criterion must drop
// them.
FileFilterOption& FileFilterOption::with_country(std::string_view text) {
  country_ = to_lower(text);
  forget_place_answers();
  return *this;
}

FileFilterOption& FileFilterOption::with_region(std::string_view text) {
  region_ = to_lower(text);
  forget_place_answers();
  return *this;
}

FileFilterOption& FileFilterOption::with_department(std::string_view text) {
  department_ = to_lower(text);
  forget_place_answers();
  return *this;
}

FileFilterOption& FileFilterOption::with_city(std::string_view text) {
  city_ = to_lower(text);
  forget_place_answers();
  return *this;
}

// Kept as typed, since file names are compared with case. No place answer depends on it.
FileFilterOption& FileFilterOption::with_filename(std::string_view text) {
  filename_ = std::string(text);
  return *this;
}

FileFilterOption& FileFilterOption::with_folder(std::string_view text) {
  folder_ = std::string(text);
  return *this;
}

FileFilterOption& FileFilterOption::with_label(std::string_view text) {
  label_ = to_lower(text);
  return *this;
}

FileFilterOption& FileFilterOption::with_keyword(std::string_view text) {
  keyword_ = to_lower(text);
  return *this;
}

// Label and keyword pass when any one of the entry's texts contains the search text. An untagged
// file passes only if neither is asked for and the minimum rating is zero or less.
bool FileFilterOption::tags_match(std::uint32_t entry) const {
  if (!needs_tags()) return true;
  if (tags_ == nullptr || entry == TagIndex::kNone) {
    // No tags: no stars, no label, no keyword.
    return label_.empty() && keyword_.empty() && (!min_rating || *min_rating <= 0);
  }
  if (min_rating) {
    // No rating counts as zero stars, so a minimum of 0 lets an unrated file through; a rejected
    // one fails under any minimum.
    const std::int8_t stars = tags_->rating(entry).value_or(0);
    if (stars == kRejected || stars < *min_rating) return false;
  }
  const auto any_holds = [this](std::span<const std::uint32_t> ids, const std::string& text) {
    return std::any_of(ids.begin(), ids.end(),
                       [&](std::uint32_t id) { return contains(tags_->lowered(id), text); });
  };
  if (!label_.empty() && !any_holds(tags_->labels(entry), label_)) return false;
  if (!keyword_.empty() && !any_holds(tags_->keywords(entry), keyword_)) return false;
  return true;
}

// The place comes last because asking for it may start a place search. A file without a position
// fails every place criterion.
bool FileFilterOption::matches(const File& file) const {
  const FilterSubject subject{file.time, file.name,       file.filename.parent(),
                              file.typ,  file.resolution, file.id};
  if (!matches_record(subject)) return false;
  if (!needs_place()) return true;
  const auto place = file.place_index();
  return place && place_matches(*place);
}

// Leaves the place criteria out; a caller must check needs_place() and judge the place itself.
bool FileFilterOption::matches_record(const FilterSubject& subject) const {
  using namespace std::chrono;
  if (year || month || day) {
    // floor rounds towards the past, so 23:00 on 31 December 1969 stays on that day; truncation
    // would move it to 1 January 1970.
    const year_month_day date{floor<days>(subject.time)};
    if (year && static_cast<int>(date.year()) != *year) return false;
    if (month && static_cast<unsigned>(date.month()) != *month) return false;
    if (day && static_cast<unsigned>(date.day()) != *day) return false;
  }
  if (!filename_.empty() && !contains(subject.name, filename_)) return false;
  if (typ && subject.typ != *typ) return false;
  if (!folder_.empty() && !contains(subject.folder, folder_)) return false;
  if (min_megapixels) {
    // A minimum that is not a number compares false, so it passes no file.
    if (!subject.resolution || !(subject.resolution->megapixels() > *min_megapixels)) {
      return false;
    }
  }
  if (needs_tags()) {
    const std::uint32_t entry = tags_ != nullptr ? tags_->entry_of(subject.id) : TagIndex::kNone;
    if (!tags_match(entry)) return false;
  }
  return true;
}

// Judges the place anew and stores the answer. The reference into place_answers_ is held across
// division_matches, which therefore must not resize that vector. An index outside the geocoder's
// table throws.
bool FileFilterOption::compare_place(std::uint32_t index) const {
  const Geocoder& geocoder = *GEOCODER;
  if (place_answers_.empty()) place_answers_.resize(geocoder.index_count());
  std::uint8_t& answer = place_answers_.at(index);
  const bool passes =
      (city_.empty() || contains_folded(geocoder.name_of(index), city_)) && division_matches(index);
  answer = passes ? 1 : 2;
  return passes;
}

// Places in the same division share one answer, so the country, region and department texts are
// compared once per division. A division without a country fails when a country is asked for.
bool FileFilterOption::division_matches(std::uint32_t index) const {
  if (country_.empty() && region_.empty() && department_.empty()) return true;
  const Geocoder& geocoder = *GEOCODER;
  if (division_answers_.empty()) division_answers_.resize(geocoder.division_count());
  const std::uint32_t at = geocoder.division_of(index);
  std::uint8_t& answer = division_answers_[at];
  if (answer == 0) {
    const Place division = geocoder.division(at);
    const bool passes = (country_.empty() || (division.country != nullptr &&
                                              contains_folded(division.country->name, country_))) &&
                        (region_.empty() || contains_folded(division.admin1, region_)) &&
                        (department_.empty() || contains_folded(division.admin2, department_));
    answer = passes ? 1 : 2;
  }
  return answer == 1;
}

// Walks the tree once and fills columns that all use the file's position in the walk as their
// index. Files adjacent in memory form a run, stored as a first pointer and a count.
FileIndex::FileIndex(const Folder& root) {
  using namespace std::chrono;
  for (const File& file : root.iter()) {
    const std::string* folder = file.filename.folder_text().get();
    // A file that does not directly follow the last one in memory opens a new run, as when the
    // walk moves on to another folder's array.
    if (runs_.empty() || runs_.back().files + runs_.back().count != &file) {
      runs_.push_back(Run{&file, 0, folder});
    }
    Run& run = runs_.back();
    // Mixed folder texts clear the pointer, and search then tests the folder file by file.
    // Addresses are compared, so equal texts held apart only lose the shortcut.
    if (run.folder != folder) run.folder = nullptr;
    ++run.count;
    const year_month_day date{floor<days>(file.time)};
    dates_.push_back(Date{static_cast<std::int16_t>(static_cast<int>(date.year())),
                          static_cast<std::uint8_t>(static_cast<unsigned>(date.month())),
                          static_cast<std::uint8_t>(static_cast<unsigned>(date.day()))});
    types_.push_back(file.typ);
    // NaN compares false with every minimum, so a file without a resolution fails that criterion
    // without a flag of its own.
    megapixels_.push_back(file.resolution ? file.resolution->megapixels()
                                          : std::numeric_limits<float>::quiet_NaN());
  }
}

// Replaces the contents of `out` with the passing files in index order. The packed columns are
// tested before the files themselves are read, and the place last, as finding it can be costly.
void FileIndex::search(const FileFilterOption& option, std::vector<const File*>& out) const {
  out.clear();
  const bool by_date = option.year || option.month || option.day;
  const bool by_folder = !option.folder().empty();
  const bool by_name = !option.filename().empty();
  const bool by_place = option.needs_place();
  const bool by_tags = option.needs_tags();
  if (by_tags && (tag_entries_.empty() || tags_for_ != option.tags())) {
    // Every file's entry is found once per tag index, so that a keystroke reads one number per
    // file.
    tags_for_ = option.tags();
    // With no tag index, or an empty one, each file keeps kNone and is judged as untagged.
    tag_entries_.assign(size(), TagIndex::kNone);
    if (tags_for_ != nullptr && tags_for_->size() > 0) {
      std::size_t index = 0;
      for (const Run& run : runs_) {
        for (std::size_t i = 0; i < run.count; ++i, ++index) {
          tag_entries_[index] = tags_for_->entry_of(run.files[i].id);
        }
      }
    }
  }
  if (!by_date && !by_folder && !by_name && !by_place && !by_tags && !option.typ &&
      !option.min_megapixels) {
    out.reserve(size());
    for (const Run& run : runs_) {
      for (std::size_t i = 0; i < run.count; ++i) out.push_back(run.files + i);
    }
    return;
  }
  if (by_place) {
    // kPlaceNotFound marks a file whose place has not been looked for yet; kNoPlace one that was
    // looked up and has no position.
    if (places_.empty()) places_.assign(size(), kPlaceNotFound);
    std::array<std::string, 4> texts{option.country(), option.region(), option.department(),
                                     option.city()};
    // Answers survive as long as the four texts do, so changing only the date or the name reuses
    // them.
    if (texts != answered_) {
      // Every place met is compared at once, its name read from the packed names in turn.
      answered_ = std::move(texts);
      answers_.assign(met_.size(), 0);
      for (std::uint32_t place = 0; place < met_.size(); ++place) {
        answers_[place] = judge_place(option, place);
      }
    }
  }
  if (by_place && !by_date && !by_folder && !by_name && !by_tags && !option.typ &&
      !option.min_megapixels && every_place_found_) {
    // The place criteria alone, once every file's place is known: one look at the answer of the
    // file's place, in a loop over the packed places.
    const std::uint32_t* places = places_.data();
    const std::uint8_t* answers = answers_.data();
    std::size_t index = 0;
    for (const Run& run : runs_) {
      for (std::size_t i = 0; i < run.count; ++i, ++index) {
        const std::uint32_t place = places[index];
        // kNoPlace is no index into answers_, so it is ruled out before the read.
        if (place < kNoPlace && answers[place] == 1) out.push_back(run.files + i);
      }
    }
    return;
  }
  std::size_t index = 0;
  for (const Run& run : runs_) {
    // The folder criterion is judged once for a run whose files share their folder's text.
    const bool run_folder_fails =
        by_folder && run.folder != nullptr &&
        !contains(run.count > 0 ? run.files->filename.parent() : std::string_view(),
                  option.folder());
    if (run_folder_fails) {
      // The columns are indexed across all runs, so a skipped run must still be counted: passing
      // over 300 files at the start moves the index from 0 to 300.
      index += run.count;
      continue;
    }
    for (std::size_t i = 0; i < run.count; ++i, ++index) {
      if (by_date) {
        const Date date = dates_[index];
        if (option.year && date.year != *option.year) continue;
        if (option.month && date.month != *option.month) continue;
        if (option.day && date.day != *option.day) continue;
      }
      if (option.typ && types_[index] != *option.typ) continue;
      if (option.min_megapixels && !(megapixels_[index] > *option.min_megapixels)) continue;
      if (by_tags && !option.tags_match(tag_entries_[index])) continue;
      const File& file = run.files[i];
      if (by_folder && run.folder == nullptr &&
          !contains(file.filename.parent(), option.folder())) {
        continue;
      }
      if (by_name && !contains(file.name, option.filename())) continue;
      if (by_place) {
        std::uint32_t place = places_[index];
        // find_place may append to answers_, so the answer is read only after it returns.
        if (place == kPlaceNotFound) place = find_place(index, file);
        if (place == kNoPlace) continue;
        std::uint8_t answer = answers_[place];
        // A place met for the first time still has answer 0 and is judged here, once for all its
        // files.
        if (answer == 0) answer = answers_[place] = judge_place(option, place);
        if (answer != 1) continue;
      }
      out.push_back(&file);
    }
  }
  // A search that judged every file by its place alone found the place of each.
  if (by_place && !by_date && !by_folder && !by_name && !by_tags && !option.typ &&
      !option.min_megapixels) {
    every_place_found_ = true;
  }
}

// Numbers places in the order they are met and records that number for the file. met_, name_ends_
// and answers_ grow together, one element per place.
std::uint32_t FileIndex::find_place(std::size_t index, const File& file) const {
  std::uint32_t& place = places_[index];
  const auto found = file.place_index();
  if (!found) return place = kNoPlace;
  if (met_at_.empty()) met_at_.assign(GEOCODER->index_count(), 0);
  std::uint32_t& at = met_at_.at(*found);
  // met_at_ holds the number plus one, so that 0 can mean not met. The third new place stores 3
  // here and is returned as 2.
  if (at == 0) {
    met_.push_back(*found);
    // The place names are ASCII, so ASCII folding gives their full lower-case form.
    for (const char c : GEOCODER->name_of(*found)) {
      met_names_.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    }
    name_ends_.push_back(static_cast<std::uint32_t>(met_names_.size()));
    answers_.push_back(0);
    at = static_cast<std::uint32_t>(met_.size());
  }
  return place = at - 1;
}

// Names lie end to end without separators, each starting where the one before ends. After Lyon and
// Paris the text is "lyonparis" with ends 4 and 9, so place 1 reads bytes 4 to 9.
std::uint8_t FileIndex::judge_place(const FileFilterOption& option, std::uint32_t place) const {
  const std::uint32_t start = place == 0 ? 0 : name_ends_[place - 1];
  const std::string_view name(met_names_.data() + start, name_ends_[place] - start);
  const bool passes = (option.city().empty() || contains(name, option.city())) &&
                      option.division_matches(met_[place]);
  return passes ? 1 : 2;
}

// Answers depend on these four texts alone, so they stay valid for both filters after the swap,
// even if the other criteria differ.
void FileFilterOption::reuse_place_answers(FileFilterOption& other) noexcept {
  if (other.country_ == country_ && other.region_ == region_ && other.department_ == department_ &&
      other.city_ == city_) {
    place_answers_.swap(other.place_answers_);
    division_answers_.swap(other.division_answers_);
  }
}

// Consumes the iterator, so it can be called only on a temporary or a moved one.
FilteredFiles FileIterator::filter_file(FileFilterOption option) && {
  return FilteredFiles(std::move(*this), std::move(option));
}

}  // namespace plimo
