#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/folder.hpp"

namespace plimo {

// Search criteria. A file passes when it passes every criterion that is set; an empty text or
// an absent value is not set.
class FileFilterOption {
 public:
  std::optional<std::int32_t> year;
  std::optional<std::uint32_t> month;
  std::optional<std::uint32_t> day;
  std::optional<Type> typ;
  std::optional<float> min_megapixels;

  // Place texts are kept lower-cased (full Unicode lower-case mapping).
  FileFilterOption& with_country(std::string_view text);
  FileFilterOption& with_region(std::string_view text);
  FileFilterOption& with_department(std::string_view text);
  FileFilterOption& with_city(std::string_view text);
  // Name and folder texts are kept as they are; case counts.
  FileFilterOption& with_filename(std::string_view text);
  FileFilterOption& with_folder(std::string_view text);

  [[nodiscard]] const std::string& country() const noexcept { return country_; }

  [[nodiscard]] const std::string& region() const noexcept { return region_; }

  [[nodiscard]] const std::string& department() const noexcept { return department_; }

  [[nodiscard]] const std::string& city() const noexcept { return city_; }

  [[nodiscard]] const std::string& filename() const noexcept { return filename_; }

  [[nodiscard]] const std::string& folder() const noexcept { return folder_; }

  [[nodiscard]] bool matches(const File& file) const;

 private:
  std::string country_;
  std::string region_;
  std::string department_;
  std::string city_;
  std::string filename_;
  std::string folder_;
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

}  // namespace plimo
