#pragma once

#include <string>
#include <string_view>

#include "cli/args.hpp"
#include "store/find.hpp"

namespace plimo::cli {

// Appends one found file to `out` in the form asked for:
// - Lines: its path as list --names writes a name (see name_line), then a newline;
// - Null: its path's bytes as they are, then a NUL byte;
// - Json: one JSON object and a newline, with the members path, collection, name, time (ISO
//   8601, the catalogue's local time, a fraction of a second only when there is one), type
//   ("image", "video", "panoramic", "gpx"), position ({latitude, longitude}), place ({city,
//   department, region, country}), resolution ({width, height}), duration_ms, thumbnail; the
//   last five are null when the file has none.
void append_found(std::string& out, const FoundFile& file, FindOutput form);

// A JSON string member "key":"text". Every character that is not printable ASCII text is
// escaped as \uXXXX (control characters, DEL, C1 controls, and everything beyond ASCII), so no
// byte of it can act on a terminal. JSON holds Unicode text only: a byte that is not part of
// UTF-8 becomes U+FFFD, and then a second member "key_base64" follows with the exact bytes of
// the text in base64, from which a script recovers them.
void append_json_text(std::string& out, std::string_view key, std::string_view text);

// The time as "2023-05-12T14:30:15", with ".5" or ".123456789" when there is a fraction.
[[nodiscard]] std::string iso_time(DateTime time);

}  // namespace plimo::cli
