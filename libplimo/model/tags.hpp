#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plimo {

// A rating as photo editors write it: -1 rejected, 0 none given, 1 to 5 stars.
constexpr std::int8_t kRejected = -1;
constexpr std::int8_t kMostStars = 5;

// What the photographer said of a file in its tags or its sidecars: a rating, colour labels
// ("Red") and keywords, a hierarchy kept whole as its editor wrote it ("Places|France|Paris",
// "People/Alice"). Each list is in the order read, without repeats.
struct FileTags {
  std::optional<std::int8_t> rating;
  std::vector<std::string> labels;
  std::vector<std::string> keywords;

  [[nodiscard]] bool empty() const noexcept {
    return !rating && labels.empty() && keywords.empty();
  }

  friend bool operator==(const FileTags&, const FileTags&) = default;
};

// The tags of a catalogue's files by their row id, for the browser and the searches. Only the
// files that have tags take room (a few bytes each and their texts' numbers); every label and
// keyword text is held once, with its lower-case form beside it for the text criteria.
class TagIndex {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // Sets the tags of a file, replacing what it had; empty tags remove it.
  void set(std::int64_t file, const FileTags& tags);

  void erase(std::int64_t file) { set(file, FileTags{}); }

  // The position of a file among the files that have tags; kNone without tags. A position holds
  // until the file's tags are set again.
  [[nodiscard]] std::uint32_t entry_of(std::int64_t file) const;

  [[nodiscard]] std::optional<std::int8_t> rating(std::uint32_t entry) const;

  // The texts of an entry, as numbers for text() and lowered().
  [[nodiscard]] std::span<const std::uint32_t> labels(std::uint32_t entry) const;
  [[nodiscard]] std::span<const std::uint32_t> keywords(std::uint32_t entry) const;

  [[nodiscard]] const std::string& text(std::uint32_t id) const { return texts_[id]; }

  [[nodiscard]] const std::string& lowered(std::uint32_t id) const { return lowered_[id]; }

  // The tags of a file as read; empty without tags.
  [[nodiscard]] FileTags tags_of(std::int64_t file) const;

  // How many files have tags.
  [[nodiscard]] std::size_t size() const;

 private:
  static constexpr std::int8_t kNoRating = INT8_MIN;

  struct Entry {
    std::int64_t file = 0;
    std::uint32_t first = 0;  // in ids_: the labels, then the keywords
    std::uint16_t keywords = 0;
    std::uint8_t labels = 0;
    std::int8_t rating = kNoRating;
  };

  std::uint32_t intern(std::string_view text);
  // The position of a file's entry, empty or not; kNone when it never had one.
  [[nodiscard]] std::uint32_t slot_of(std::int64_t file) const;

  [[nodiscard]] static bool holds_tags(const Entry& entry) noexcept {
    return entry.rating != kNoRating || entry.labels != 0 || entry.keywords != 0;
  }

  // Entries in order of file up to settled_ (found by a binary search), then those of files set
  // out of that order, found through later_. A file's entry is replaced in place, so positions
  // hold; a file whose tags are removed keeps an empty entry.
  std::vector<Entry> entries_;
  std::size_t settled_ = 0;
  std::unordered_map<std::int64_t, std::uint32_t> later_;
  std::size_t count_ = 0;  // entries that hold tags
  std::vector<std::uint32_t> ids_;
  std::vector<std::string> texts_;
  std::vector<std::string> lowered_;
  std::unordered_map<std::string, std::uint32_t> id_of_;
};

}  // namespace plimo
