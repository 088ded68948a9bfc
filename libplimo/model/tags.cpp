/*
 * Maps a file's row id to its rating, labels and keywords, with every distinct text stored once
 * and referred to by number. set appends the file's text numbers to ids_ as one run and points the
 * file's entry at it. Readers turn a row id into a position with entry_of, then pass that position
 * to rating, labels and keywords.
 */
#include "model/tags.hpp"

#include <algorithm>
#include <limits>

#include "model/filter.hpp"

namespace plimo {

// The number is the text's index in both texts_ and lowered_, so the two must grow together: the
// third distinct text gets 2.
std::uint32_t TagIndex::intern(std::string_view text) {
  const auto [at, added] = id_of_.try_emplace(std::string(text), 0);
  if (added) {
    at->second = static_cast<std::uint32_t>(texts_.size());
    texts_.emplace_back(text);
    lowered_.push_back(to_lower(text));
  }
  return at->second;
}

void TagIndex::set(std::int64_t file, const FileTags& tags) {
  const std::uint32_t slot = slot_of(file);
  // Clearing a file that never had an entry must not create an empty one.
  if (tags.empty() && slot == kNone) return;
  Entry entry;
  entry.file = file;
  entry.first = static_cast<std::uint32_t>(ids_.size());
  if (tags.rating) entry.rating = *tags.rating;
  // The lists are bounded when read; these bounds only keep the counts within their fields.
  const std::size_t labels = std::min<std::size_t>(tags.labels.size(), UINT8_MAX);
  const std::size_t keywords = std::min<std::size_t>(tags.keywords.size(), UINT16_MAX);
  for (std::size_t i = 0; i < labels; ++i) ids_.push_back(intern(tags.labels[i]));
  for (std::size_t i = 0; i < keywords; ++i) ids_.push_back(intern(tags.keywords[i]));
  entry.labels = static_cast<std::uint8_t>(labels);
  entry.keywords = static_cast<std::uint16_t>(keywords);
  if (holds_tags(entry)) ++count_;
  if (slot != kNone) {
    // The new entry was counted above, so replacing tags with tags leaves the count unchanged, and
    // replacing them with none lowers it by one.
    if (holds_tags(entries_[slot])) --count_;
    entries_[slot] = entry;
    return;
  }
  // The loader reads in order of file, and new files have the largest ids.
  if (settled_ == entries_.size() && (entries_.empty() || entries_.back().file < file)) {
    entries_.push_back(entry);
    settled_ = entries_.size();
    return;
  }
  // From the first file out of order, settled_ stays behind the size, so each new file lands here:
  // with 5, 9, 7, 12, both 7 and 12 do.
  later_.emplace(file, static_cast<std::uint32_t>(entries_.size()));
  entries_.push_back(entry);
}

std::uint32_t TagIndex::slot_of(std::int64_t file) const {
  const auto end = entries_.begin() + static_cast<std::ptrdiff_t>(settled_);
  const auto at =
      std::lower_bound(entries_.begin(), end, file,
                       [](const Entry& entry, std::int64_t value) { return entry.file < value; });
  if (at != end && at->file == file) return static_cast<std::uint32_t>(at - entries_.begin());
  if (const auto later = later_.find(file); later != later_.end()) return later->second;
  return kNone;
}

std::uint32_t TagIndex::entry_of(std::int64_t file) const {
  const std::uint32_t slot = slot_of(file);
  if (slot == kNone || !holds_tags(entries_[slot])) return kNone;
  return slot;
}

std::optional<std::int8_t> TagIndex::rating(std::uint32_t entry) const {
  const std::int8_t value = entries_[entry].rating;
  if (value == kNoRating) return std::nullopt;
  return value;
}

// The span points into ids_, which a later set may reallocate.
std::span<const std::uint32_t> TagIndex::labels(std::uint32_t entry) const {
  const Entry& found = entries_[entry];
  return std::span<const std::uint32_t>(ids_).subspan(found.first, found.labels);
}

std::span<const std::uint32_t> TagIndex::keywords(std::uint32_t entry) const {
  const Entry& found = entries_[entry];
  // With first 10, two labels and three keywords, the labels are at 10 and 11, the keywords at 12
  // to 14.
  return std::span<const std::uint32_t>(ids_).subspan(found.first + found.labels, found.keywords);
}

FileTags TagIndex::tags_of(std::int64_t file) const {
  FileTags tags;
  const std::uint32_t entry = entry_of(file);
  if (entry == kNone) return tags;
  tags.rating = rating(entry);
  for (const std::uint32_t id : labels(entry)) tags.labels.push_back(texts_[id]);
  for (const std::uint32_t id : keywords(entry)) tags.keywords.push_back(texts_[id]);
  return tags;
}

std::size_t TagIndex::size() const { return count_; }

}  // namespace plimo
