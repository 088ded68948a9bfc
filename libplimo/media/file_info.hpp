#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "media/sniffer.hpp"
#include "model/file.hpp"
#include "platform/regular_file.hpp"

namespace plimo {

// Everything the catalogue records of one media file: kind, date and time, position,
// resolution, duration and display name, with id -1 and the path as given. The sources are, by
// precedence: EXIF (images), a date at the start of the file name, the Matroska container, the
// GPX track, and the file system's own times. Keeps no state; safe on several threads at once.
[[nodiscard]] Result<file::Datas> get_files_info(const std::filesystem::path& path);

// The same for a file already opened, and sniffed as `kind` from its head: every reader works on
// the bytes read into `file` and reads what lies beyond them where it lies.
[[nodiscard]] Result<file::Datas> get_files_info(FileHead& file, const std::optional<Kind>& kind);

// A date, or a date and time, at the start of a file stem, and the stem without it.
struct NameDate {
  std::optional<DateTime> time;
  std::string name;
};

// "2023-05-12 14.30.15 Trip" gives 2023-05-12 14:30:15 and "Trip"; "20230512_143015" gives
// 2023-05-12 00:00:00 and "_143015"; an impossible date or time (a year before 100 included)
// gives nothing and the stem as it is.
[[nodiscard]] NameDate date_from_name(std::string_view stem);

// Parses EXIF's "YYYY:MM:DD HH:MM:SS"; none for anything else. Here and below, a year before 100
// is no date (a clock never set), and a date outside the stored range is clamped to its ends.
[[nodiscard]] std::optional<DateTime> parse_exif_date_time(std::string_view text);

// Parses ISO 8601 as XMP and IPTC write dates: "YYYY-MM-DD", optionally followed by "T" and
// "hh:mm", ":ss", a fraction and a zone. The wall-clock time as written is kept; the zone is not
// applied. None for anything else.
[[nodiscard]] std::optional<DateTime> parse_iso_date_time(std::string_view text);

// The wall-clock time at a position for a UTC instant, through the time zone found there; the
// UTC time itself when no zone is known.
[[nodiscard]] DateTime local_time_at(Point position,
                                     std::chrono::sys_time<std::chrono::nanoseconds> instant);

}  // namespace plimo
