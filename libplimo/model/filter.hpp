#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/folder.hpp"
#include "model/tags.hpp"

namespace plimo {

// What the criteria other than the place ones read of a file, however the file is held: the
// browser's tree and a query over the catalogue's rows give the same answers through it.
struct FilterSubject {
  DateTime time{};
  std::string_view name;    // the display name
  std::string_view folder;  // the full path of the file's folder
  Type typ = Type::Image;
  std::optional<Resolution> resolution;
  std::int64_t id = -1;  // the file's row id, by which its tags are found
};

// Search criteria. A file passes when it passes every criterion that is set; an empty text or
// an absent value is not set.
class FileFilterOption {
 public:
  std::optional<std::int32_t> year;
  std::optional<std::uint32_t> month;
  std::optional<std::uint32_t> day;
  std::optional<Type> typ;
  std::optional<float> min_megapixels;
  // At least this many stars; a rejected file never passes, a file without rating has none.
  std::optional<std::int32_t> min_rating;

  // Place texts are kept lower-cased (full Unicode lower-case mapping).
  FileFilterOption& with_country(std::string_view text);
  FileFilterOption& with_region(std::string_view text);
  FileFilterOption& with_department(std::string_view text);
  FileFilterOption& with_city(std::string_view text);
  // Name and folder texts are kept as they are; case counts.
  FileFilterOption& with_filename(std::string_view text);
  FileFilterOption& with_folder(std::string_view text);
  // Label and keyword texts are kept lower-cased, like the place texts: a file passes when the
  // text lies in one of its labels, or one of its keywords (a hierarchy's whole path included).
  FileFilterOption& with_label(std::string_view text);
  FileFilterOption& with_keyword(std::string_view text);

  // The tags the tag criteria read (the catalogue's, which must outlive the option); without
  // them every file is taken to have none.
  FileFilterOption& with_tags(const TagIndex* tags) noexcept {
    tags_ = tags;
    return *this;
  }

  [[nodiscard]] const std::string& country() const noexcept { return country_; }

  [[nodiscard]] const std::string& region() const noexcept { return region_; }

  [[nodiscard]] const std::string& department() const noexcept { return department_; }

  [[nodiscard]] const std::string& city() const noexcept { return city_; }

  [[nodiscard]] const std::string& filename() const noexcept { return filename_; }

  [[nodiscard]] const std::string& folder() const noexcept { return folder_; }

  [[nodiscard]] const std::string& label() const noexcept { return label_; }

  [[nodiscard]] const std::string& keyword() const noexcept { return keyword_; }

  [[nodiscard]] const TagIndex* tags() const noexcept { return tags_; }

  // Whether a rating, label or keyword criterion is set.
  [[nodiscard]] bool needs_tags() const noexcept {
    return min_rating.has_value() || !label_.empty() || !keyword_.empty();
  }

  // The tag criteria alone, for the file at this position of tags() (TagIndex::kNone for a file
  // without tags).
  [[nodiscard]] bool tags_match(std::uint32_t entry) const;

  // Whether a file passes. The answer of the place criteria is kept per place, so each place
  // is compared once however many files lie there; an option is therefore used by one thread at
  // a time.
  [[nodiscard]] bool matches(const File& file) const;

  // Whether a place criterion is set; a file without a place passes none of them.
  [[nodiscard]] bool needs_place() const noexcept {
    return !country_.empty() || !region_.empty() || !department_.empty() || !city_.empty();
  }

  // Every criterion but the place ones.
  [[nodiscard]] bool matches_record(const FilterSubject& subject) const;

  // The place criteria alone, for the place at this position of GEOCODER's table; the answer
  // is kept per place, as for matches().
  [[nodiscard]] bool place_matches(std::uint32_t place) const {
    if (place < place_answers_.size()) {
      if (const std::uint8_t answer = place_answers_[place]; answer != 0) return answer == 1;
    }
    return compare_place(place);
  }

  // The country, region and department criteria alone, for the place at this position of
  // GEOCODER's table; the answer is kept per division of the table, which many places share.
  [[nodiscard]] bool division_matches(std::uint32_t place) const;

  // Takes over the answers per place that `other` found, when its place criteria are these.
  void reuse_place_answers(FileFilterOption& other) noexcept;

 private:
  std::string country_;
  std::string region_;
  std::string department_;
  std::string city_;
  std::string filename_;
  std::string folder_;
  std::string label_;
  std::string keyword_;
  const TagIndex* tags_ = nullptr;
  // Compares a place not compared yet and keeps the answer.
  [[nodiscard]] bool compare_place(std::uint32_t place) const;

  void forget_place_answers() noexcept {
    place_answers_.clear();
    division_answers_.clear();
  }

  // Per place of the geocoder's table: 0 not compared yet, 1 passes, 2 fails.
  mutable std::vector<std::uint8_t> place_answers_;
  // The same for the country, region and department criteria, per division of the table,
  // which many places share.
  mutable std::vector<std::uint8_t> division_answers_;
};

// The full Unicode lower-case form of a UTF-8 text.
[[nodiscard]] std::string to_lower(std::string_view text);

// The files of an iteration that pass the criteria, in the same order.
class FilteredFiles {
 public:
  FilteredFiles(FileIterator files, FileFilterOption option)
      : files_(std::move(files)), option_(std::move(option)) {}

  [[nodiscard]] const File* next() {
    while (const File* file = files_.next()) {
      if (option_.matches(*file)) return file;
    }
    return nullptr;
  }

 private:
  FileIterator files_;
  FileFilterOption option_;
};

// What the criteria read of every file of a tree, packed side by side in the tree's iteration
// order, so that a search over a million files reads a few bytes of each rather than each File.
// It holds the tree as it was when made: make it again after the tree changes.
class FileIndex {
 public:
  explicit FileIndex(const Folder& root);

  // The files that pass, in iteration order: what filtering the tree's iteration with the same
  // criteria gives. The places of the positions are found on the first search that needs them.
  void search(const FileFilterOption& option, std::vector<const File*>& out) const;

  [[nodiscard]] std::size_t size() const noexcept { return dates_.size(); }

 private:
  // Files that lie one after the other, and the text of their folder when they all share it.
  struct Run {
    const File* files = nullptr;
    std::size_t count = 0;
    const std::string* folder = nullptr;
  };

  struct Date {
    std::int16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
  };

  static constexpr std::uint32_t kPlaceNotFound = UINT32_MAX;
  static constexpr std::uint32_t kNoPlace = UINT32_MAX - 1;

  // Finds the place of the file at `index` among the places met, adding it when it is new;
  // kNoPlace without a position.
  [[nodiscard]] std::uint32_t find_place(std::size_t index, const File& file) const;

  // The answer to the place criteria for a place met: 1 passes, 2 fails.
  [[nodiscard]] std::uint8_t judge_place(const FileFilterOption& option, std::uint32_t place) const;

  std::vector<Run> runs_;
  std::vector<Date> dates_;
  std::vector<Type> types_;
  std::vector<float> megapixels_;  // not a number without a resolution
  // Per file, its position in the tag index last searched with, found on the first search that
  // needs it.
  mutable std::vector<std::uint32_t> tag_entries_;
  mutable const TagIndex* tags_for_ = nullptr;
  // The places of the files, each held once, so that a search compares each place once and
  // reads its name from one packed text rather than from the geocoder's table.
  mutable std::vector<std::uint32_t> places_;  // per file: its place among the places met
  mutable std::vector<std::uint32_t> met_;     // the places met, as positions in GEOCODER
  mutable std::vector<std::uint32_t> met_at_;  // per position in GEOCODER: 1 + its place met
  mutable std::string met_names_;              // their names, lower-cased, side by side
  mutable std::vector<std::uint32_t> name_ends_;
  // Per place met, the answer to the place texts of answered_: 0 not compared, 1 passes, 2 fails.
  mutable std::vector<std::uint8_t> answers_;
  mutable std::array<std::string, 4> answered_;
  mutable bool every_place_found_ = false;
};

}  // namespace plimo
