/*
 * Turns the raw tag texts of a picture into one set of rating, labels and keywords, and finds the
 * XMP sidecars that go with a file. tags_from_texts cleans each text and picks sources by
 * precedence, noting ratings and label codes it cannot read; overlay then lays one result over
 * another. For sidecars, list_sidecars scans a directory and sorts by name, and sidecars_of
 * searches such a list by bisection, so an unsorted list would lose matches.
 */
#include "media/tags/photo_tags.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <unordered_set>

namespace plimo::tags {
namespace {

// Bounds on what one file or sidecar may bring: far beyond what an editor writes, small enough
// that a hostile file cannot fill the catalogue.
constexpr std::size_t kMaxLabels = 16;
constexpr std::size_t kMaxKeywords = 1024;
// Counted in bytes. A longer text is dropped whole, not cut.
constexpr std::size_t kMaxTextLength = 512;

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
  text = trimmed(text);
  // std::from_chars takes a minus sign but no plus sign, so the plus is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "3x" and "3.0" both give none here.
  if (text.empty() || failure != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// A text worth keeping as a label or a keyword: trimmed, not empty, not too long.
std::optional<std::string_view> usable_text(std::string_view text) {
  text = trimmed(text);
  if (text.empty() || text.size() > kMaxTextLength) return std::nullopt;
  return text;
}

// Keeps the order of first appearance. Once the list holds `bound` entries, further texts are
// dropped without a problem being noted.
void add_unique(std::vector<std::string>& list, std::string_view text, std::size_t bound) {
  if (list.size() >= bound) return;
  if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
}

// The levels of a hierarchy written with `separator`.
void add_levels(std::string_view path, char separator, std::unordered_set<std::string>& levels) {
  std::size_t start = 0;
  // `start` may equal the size: after a trailing separator, as in "A|", the last level is an empty
  // view, which usable_text refuses.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(separator, start), path.size());
    if (const auto level = usable_text(path.substr(start, end - start))) {
      levels.emplace(*level);
    }
    start = end + 1;
  }
}

bool ends_with_xmp(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view extension = name.substr(name.size() - 4);
  return std::equal(extension.begin(), extension.end(), ".xmp", [](char left, char right) {
    return (left >= 'A' && left <= 'Z' ? static_cast<char>(left - 'A' + 'a') : left) == right;
  });
}

// The first sidecar named `base` + ".xmp" in any letter case, in a list in order of name.
const SidecarFile* sidecar_named(std::string_view base, std::span<const SidecarFile> sidecars) {
  // Names that begin with `base` stand together in byte order, starting at the first name not less
  // than it, so the loop can stop at the first one without that prefix.
  auto at = std::lower_bound(
      sidecars.begin(), sidecars.end(), base,
      [](const SidecarFile& sidecar, std::string_view value) { return sidecar.name < value; });
  for (; at != sidecars.end() && std::string_view(at->name).starts_with(base); ++at) {
    // The exact length keeps "a.jpg.xmp" from matching the base "a", whose sidecar has five
    // characters.
    if (at->name.size() == base.size() + 4 && ends_with_xmp(at->name)) return &*at;
  }
  return nullptr;
}

// A file's name without its last extension; none without one.
std::optional<std::string_view> stem_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A name whose only dot comes first, such as ".profile", has no stem.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(0, dot);
}

std::int64_t nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

std::optional<std::int8_t> parse_rating(std::string_view text) {
  text = trimmed(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || failure != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  // Written as a negated range so that NaN, which std::from_chars can read, fails too. The second
  // test refuses fractions such as 3.5.
  if (!(value >= kRejected && value <= kMostStars) || std::floor(value) != value) {
    return std::nullopt;
  }
  return static_cast<std::int8_t>(value);
}

std::optional<std::int8_t> stars_of_percent(std::string_view text) {
  const auto percent = parse_integer(text);
  if (!percent || *percent < 0 || *percent > 100) return std::nullopt;
  constexpr std::array<std::int64_t, 5> kLeast = {1, 13, 38, 63, 88};
  std::int8_t stars = 0;
  // Counts the thresholds reached: 50 passes 1, 13 and 38, so it gives three stars.
  for (const std::int64_t least : kLeast) {
    if (*percent >= least) ++stars;
  }
  return stars;
}

TagsRead tags_from_texts(const TagTexts& texts) {
  TagsRead read;
  FileTags& tags = read.tags;
  const auto problem = [&read](std::string_view what, std::string_view value) {
    read.problems.push_back(fmt::format("{} `{}` is not one", what, value.substr(0, 64)));
  };

  // Rating: the first source whose value reads.
  struct RatingSource {
    const std::optional<std::string>* text;
    std::optional<std::int8_t> (*parse)(std::string_view);
    const char* what;
  };

  // The order of the rows is the order of precedence. The rows point into `texts`, so the table
  // must not outlive it.
  const std::array<RatingSource, 4> kRatings = {{
      {&texts.xmp_rating, parse_rating, "the rating"},
      {&texts.exif_rating,
       [](std::string_view text) -> std::optional<std::int8_t> {
         const auto value = parse_integer(text);
         if (!value || *value < 0 || *value > kMostStars) return std::nullopt;
         return static_cast<std::int8_t>(*value);
       },
       "the EXIF rating"},
      {&texts.exif_rating_percent, stars_of_percent, "the EXIF rating percentage"},
      {&texts.microsoft_rating, stars_of_percent, "the Windows rating percentage"},
  }};
  for (const RatingSource& source : kRatings) {
    // A blank text counts as absent and is not reported as a problem.
    if (!*source.text || trimmed(**source.text).empty()) continue;
    // A rating of 0 is a value and ends the search. An unreadable one is reported and the next
    // source tried: an XMP rating of "9" with an EXIF rating of "4" gives four stars and one
    // problem.
    if (const auto stars = source.parse(**source.text)) {
      tags.rating = stars;
      break;
    }
    problem(source.what, **source.text);
  }

  // Labels: xmp:Label, else darktable's codes.
  if (texts.xmp_label) {
    if (const auto label = usable_text(*texts.xmp_label)) tags.labels.emplace_back(*label);
  }
  // Also reached when xmp:Label is present but blank or too long.
  if (tags.labels.empty()) {
    constexpr std::array<const char*, 5> kColours = {"Red", "Yellow", "Green", "Blue", "Purple"};
    for (const std::string& code : texts.darktable_labels) {
      const auto value = parse_integer(code);
      // The code indexes kColours, so it is checked against the table's size first. A bad code is
      // reported and the others still count.
      if (!value || *value < 0 || *value >= static_cast<std::int64_t>(kColours.size())) {
        problem("the darktable colour label", code);
        continue;
      }
      add_unique(tags.labels, kColours[static_cast<std::size_t>(*value)], kMaxLabels);
    }
  }

  // Keywords: hierarchies whole, then the flat words that are no level of one.
  std::unordered_set<std::string> levels;
  for (const auto& [list, separator] :
       {std::pair{&texts.hierarchical_subjects, '|'}, std::pair{&texts.digikam_tags, '/'}}) {
    for (const std::string& path : *list) {
      const auto text = usable_text(path);
      if (!text) continue;
      add_unique(tags.keywords, *text, kMaxKeywords);
      // With "Places|France" kept, the flat words "Places" and "France" are dropped below, while
      // "Holiday" stays. The comparison is by exact bytes, so "france" would stay as well.
      if (text->find(separator) != std::string_view::npos) add_levels(*text, separator, levels);
    }
  }
  for (const auto* list : {&texts.subjects, &texts.iptc_keywords, &texts.microsoft_keywords}) {
    for (const std::string& word : *list) {
      const auto text = usable_text(word);
      if (!text || levels.contains(std::string(*text))) continue;
      add_unique(tags.keywords, *text, kMaxKeywords);
    }
  }
  return read;
}

// A list that is not empty replaces the weaker list whole; the two are never merged. An empty one
// leaves the weaker list as it is, so it cannot clear it.
FileTags overlay(FileTags weaker, const FileTags& stronger) {
  if (stronger.rating) weaker.rating = stronger.rating;
  if (!stronger.labels.empty()) weaker.labels = stronger.labels;
  if (!stronger.keywords.empty()) weaker.keywords = stronger.keywords;
  return weaker;
}

bool is_sidecar_name(std::string_view name) {
  return name.size() > 4 && !name.starts_with('.') && ends_with_xmp(name);
}

std::vector<const SidecarFile*> sidecars_of(std::string_view file_name,
                                            std::span<const SidecarFile> sidecars) {
  std::vector<const SidecarFile*> found;
  // A sidecar has no sidecars of its own.
  if (sidecars.empty() || is_sidecar_name(file_name)) return found;
  // The pointers lead into `sidecars` and hold only as long as its elements stay in place.
  if (const SidecarFile* whole = sidecar_named(file_name, sidecars)) found.push_back(whole);
  if (const auto stem = stem_of(file_name)) {
    if (const SidecarFile* by_stem = sidecar_named(*stem, sidecars)) found.push_back(by_stem);
  }
  return found;
}

bool sidecar_may_belong_to(std::string_view sidecar, std::string_view file_name) {
  if (!is_sidecar_name(sidecar)) return false;
  const std::string_view base = sidecar.substr(0, sidecar.size() - 4);
  // A name without a stem gives an empty optional, which equals no base.
  return file_name == base || stem_of(file_name) == base;
}

std::vector<SidecarFile> list_sidecars(const std::filesystem::path& directory) {
  std::vector<SidecarFile> sidecars;
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(directory.c_str()), ::closedir);
  if (!listing) return sidecars;
  // The descriptor belongs to `listing`, which closes it; it must not be closed separately.
  const int descriptor = ::dirfd(listing.get());
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (!is_sidecar_name(name)) continue;

    struct stat status {};

    // Without flags fstatat follows symbolic links, so a link to a regular file counts, with its
    // target's size and time. An entry that vanished since it was listed is skipped.
    if (::fstatat(descriptor, entry->d_name, &status, 0) != 0 || !S_ISREG(status.st_mode)) {
      continue;
    }
    // The name is copied because the next readdir may overwrite the entry.
    sidecars.push_back(SidecarFile{std::string(name), static_cast<std::int64_t>(status.st_size),
                                   nanoseconds(status.st_mtim)});
  }
  // readdir promises no order, and sidecar_named bisects by this one.
  std::sort(
      sidecars.begin(), sidecars.end(),
      [](const SidecarFile& left, const SidecarFile& right) { return left.name < right.name; });
  return sidecars;
}

}  // namespace plimo::tags
