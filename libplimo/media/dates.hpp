#pragma once

// Dates as media files write them: in their tags, in their names, in their containers, and as
// the file system keeps them. The readers of every room use these, so this header includes none
// of theirs.

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "model/time.hpp"
#include "places/point.hpp"

namespace plimo {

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

// A "creation_time" text (ISO 8601 in UTC) as an instant; none for anything else, and for
// midnight on 1904-01-01 or 1970-01-01, which muxers without a clock write.
[[nodiscard]] std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_creation_time(
    std::string_view text);

// The wall-clock time at a position for a UTC instant, through the time zone found there; the
// UTC time itself when no zone is known.
[[nodiscard]] DateTime local_time_at(Point position,
                                     std::chrono::sys_time<std::chrono::nanoseconds> instant);

// The earlier of the creation and the modification time, as a UTC wall-clock value. A copy
// that keeps its times (`cp -p`, `rsync -a`, a card import) is created at the copy but keeps
// the modification time of the original, which is the better date of the picture.
// The status comes from the open file, taken when it was opened.
[[nodiscard]] Result<DateTime> file_system_time(const struct statx& status);

}  // namespace plimo
