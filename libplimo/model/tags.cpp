#include "model/tags.hpp"

#include <algorithm>
#include <limits>

#include "model/filter.hpp"

namespace plimo {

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
  // An entry in order after the last keeps the index settled: the loader reads in order of file.
  if (settled_ == entries_.size() && (entries_.empty() || entries_.back().file < file)) {
    if (!tags.empty()) {
      entries_.push_back(entry);
      settled_ = entries_.size();
    }
    return;
  }
  entries_.push_back(entry);
}

void TagIndex::settle() const {
  if (settled_ == entries_.size()) return;
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& left, const Entry& right) { return left.file < right.file; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // Of the settings of one file, the last one counts.
    if (i + 1 < entries_.size() && entries_[i + 1].file == entries_[i].file) continue;
    const Entry& entry = entries_[i];
    if (entry.rating == kNoRating && entry.labels == 0 && entry.keywords == 0) continue;
    entries_[kept++] = entry;
  }
  entries_.resize(kept);
  settled_ = kept;
}

std::uint32_t TagIndex::entry_of(std::int64_t file) const {
  settle();
  const auto at = std::lower_bound(
      entries_.begin(), entries_.end(), file,
      [](const Entry& entry, std::int64_t value) { return entry.file < value; });
  if (at == entries_.end() || at->file != file) return kNone;
  return static_cast<std::uint32_t>(at - entries_.begin());
}

std::optional<std::int8_t> TagIndex::rating(std::uint32_t entry) const {
  settle();
  const std::int8_t value = entries_[entry].rating;
  if (value == kNoRating) return std::nullopt;
  return value;
}

std::span<const std::uint32_t> TagIndex::labels(std::uint32_t entry) const {
  settle();
  const Entry& found = entries_[entry];
  return std::span<const std::uint32_t>(ids_).subspan(found.first, found.labels);
}

std::span<const std::uint32_t> TagIndex::keywords(std::uint32_t entry) const {
  settle();
  const Entry& found = entries_[entry];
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

std::size_t TagIndex::size() const {
  settle();
  return entries_.size();
}

}  // namespace plimo
