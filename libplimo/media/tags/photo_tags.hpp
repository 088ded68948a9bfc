#pragma once

// Ratings, colour labels and keywords as photo editors write them (darktable, digiKam,
// Lightroom, Windows, cameras), in a file's XMP, IPTC and EXIF or in an XMP sidecar beside it.
// Pure functions over the texts exiv2 gives, and the rules that say which sidecars are a file's.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/tags.hpp"

namespace plimo::tags {

// The texts of the tags that carry ratings, labels and keywords, as exiv2 reads them; a list
// holds the items of an XMP bag or sequence, or the repeated IPTC datasets.
struct TagTexts {
  std::optional<std::string> xmp_rating{};           // Xmp.xmp.Rating: -1 to 5
  std::optional<std::string> exif_rating{};          // Exif.Image.Rating (0x4746): 0 to 5
  std::optional<std::string> exif_rating_percent{};  // Exif.Image.RatingPercent (0x4749)
  std::optional<std::string> microsoft_rating{};     // Xmp.MicrosoftPhoto.Rating, a percentage
  std::optional<std::string> xmp_label{};            // Xmp.xmp.Label: "Red"
  std::vector<std::string> darktable_labels{};       // Xmp.darktable.colorlabels: 0 to 4
  std::vector<std::string> subjects{};               // Xmp.dc.subject
  std::vector<std::string> hierarchical_subjects{};  // Xmp.lr.hierarchicalSubject: "A|B|C"
  std::vector<std::string> digikam_tags{};           // Xmp.digiKam.TagsList: "A/B/C"
  std::vector<std::string> iptc_keywords{};          // Iptc.Application2.Keywords
  std::vector<std::string> microsoft_keywords{};     // Xmp.MicrosoftPhoto.LastKeywordXMP
};

// Tags read, with what could not be taken (a rating of 9, a label code darktable does not
// have), one sentence each.
struct TagsRead {
  FileTags tags;
  std::vector<std::string> problems{};
};

// Makes tags of the texts, each field from the first source that gives a usable value:
// - rating: xmp:Rating, EXIF Rating, EXIF RatingPercent, MicrosoftPhoto:Rating (the
//   percentages mapped to stars as Windows maps them);
// - labels: xmp:Label, else darktable's colour labels (0 red, 1 yellow, 2 green, 3 blue,
//   4 purple);
// - keywords: the hierarchies of lr:hierarchicalSubject and digiKam:TagsList kept whole, then
//   dc:subject, IPTC Keywords and MicrosoftPhoto:LastKeywordXMP, less the words that are a
//   level of a hierarchy kept (Lightroom writes each level into dc:subject too).
[[nodiscard]] TagsRead tags_from_texts(const TagTexts& texts);

// A rating as XMP writes it: an integer from -1 to 5, or a real number of that value ("3.0").
[[nodiscard]] std::optional<std::int8_t> parse_rating(std::string_view text);

// The stars of a percentage as Windows maps them: 0 none, 1-12 one star, 13-37 two, 38-62
// three, 63-87 four, 88-100 five; none outside 0 to 100.
[[nodiscard]] std::optional<std::int8_t> stars_of_percent(std::string_view text);

// The fields of `stronger` that are set, over those of `weaker`: a sidecar's tags over the
// file's own, field by field.
[[nodiscard]] FileTags overlay(FileTags weaker, const FileTags& stronger);

// A sidecar beside media files: an XMP file, with its size and modification time, by which a
// change is noticed.
struct SidecarFile {
  std::string name;
  std::int64_t size = 0;
  std::int64_t time = 0;  // nanoseconds since the epoch

  friend bool operator==(const SidecarFile&, const SidecarFile&) = default;
};

// Whether a name is that of an XMP sidecar: it ends with ".xmp" in any letter case.
[[nodiscard]] bool is_sidecar_name(std::string_view name);

// Which sidecars of a folder belong to its file `file_name`, strongest first: "NAME.EXT.xmp"
// (darktable, digiKam), then "NAME.xmp" (Lightroom, Adobe Camera Raw), ".xmp" in any letter case
// (of several names that differ only so, the first in byte order). A duplicate's sidecar
// "NAME_01.EXT.xmp" names no file of the folder and belongs to none. `sidecars` is in order of
// name.
[[nodiscard]] std::vector<const SidecarFile*> sidecars_of(std::string_view file_name,
                                                          std::span<const SidecarFile> sidecars);

// The names of the files a sidecar may belong to: "NAME.EXT" for "NAME.EXT.xmp", and every
// "NAME.*" without a further dot for it too (its "NAME.xmp" reading).
[[nodiscard]] bool sidecar_may_belong_to(std::string_view sidecar, std::string_view file_name);

// The sidecars in a directory, in order of name; none when it cannot be read.
[[nodiscard]] std::vector<SidecarFile> list_sidecars(const std::filesystem::path& directory);

// The largest sidecar read: editors write a few kilobytes.
inline constexpr std::size_t kMaxSidecarSize = 1024 * 1024;

}  // namespace plimo::tags
