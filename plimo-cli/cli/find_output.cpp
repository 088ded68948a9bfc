/*
 * Writes found files as escaped lines, NUL-ended paths or JSON objects, and supplies the JSON text
 * and time helpers used for duplicates too. Each JSON text goes through one escaping routine that
 * reports whether a byte had to be replaced; the caller then adds the exact bytes in base64 beside
 * it. Everything is appended to a string owned by the caller, and no state is kept between calls.
 */
#include "cli/find_output.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string>
#include <vector>

#include "cli/names.hpp"

namespace plimo::cli {

namespace {

// The code point of a valid UTF-8 sequence of `length` bytes.
char32_t decode(std::string_view sequence, std::size_t length) {
  // The cast matters where char is signed: a byte such as 0xC3 would otherwise widen to a negative
  // number and spoil the shifts.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
  if (length == 1) return byte(0);
  // Indexed by sequence length, the masks strip the length marker from the lead byte; entries 0
  // and 1 are fillers, since one byte returns above.
  constexpr unsigned char kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t code = byte(0) & kLeadMask[length];
  // Each continuation byte adds its low six bits: for C3 A9 the lead leaves 3, and 3 * 64 + 0x29
  // gives 0xE9.
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (byte(i) & 0x3F);
  return code;
}

void append_escape(std::string& out, char32_t code) {
  if (code > 0xFFFF) {
    // Beyond the basic plane, as its surrogate pair.
    const char32_t offset = code - 0x10000;
    // The offset has 20 bits, ten for each half: U+1F600 has offset 0xF600, which gives d83d and
    // de00.
    fmt::format_to(std::back_inserter(out), "\\u{:04x}\\u{:04x}",
                   static_cast<unsigned>(0xD800 + (offset >> 10)),
                   static_cast<unsigned>(0xDC00 + (offset & 0x3FF)));
    return;
  }
  fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(code));
}

// Encodes three bytes at a time into four characters, with "=" filling a short last group; empty
// input gives an empty string.
std::string base64(std::string_view bytes) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      // Missing bytes count as zero so that the group always has 24 bits and the shifts below stay
      // the same.
      group = (group << 8) | (j < count ? static_cast<unsigned char>(bytes[i + j]) : 0U);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      // A group of n bytes yields n + 1 real characters. The single byte "M" (0x4D) makes the
      // group 0x4D0000, whose first two sextets are 19 and 16, hence "TQ==".
      out += j <= count ? kAlphabet[(group >> (18 - 6 * j)) & 0x3F] : '=';
    }
  }
  return out;
}

// JSON has no notation for infinity or NaN, so those become null and the object still parses.
void append_number(std::string& out, double value) {
  if (std::isfinite(value)) {
    fmt::format_to(std::back_inserter(out), "{}", value);
  } else {
    out += "null";
  }
}

std::string_view type_word(Type type) {
  switch (type) {
    case Type::Image:
      return "image";
    case Type::Video:
      return "video";
    case Type::PanoramicImage:
      return "panoramic";
    case Type::Gpx:
      return "gpx";
  }
  // Reached for a value that none of the cases names; the member then still holds a valid word.
  return "image";
}

// A JSON string of the text, as append_json_text writes it; whether a byte was not UTF-8.
bool append_json_string(std::string& out, std::string_view text);

// A JSON array of texts under `key`; when one is not UTF-8, the exact bytes of each follow in
// base64, in an array of the same name ending in "_base64".
void append_json_texts(std::string& out, std::string_view key,
                       const std::vector<std::string>& texts) {
  fmt::format_to(std::back_inserter(out), R"("{}":[)", key);
  bool replaced = false;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    // The call stands left of || so that it runs for every text. The other way round, the first
    // replaced byte would stop all later texts from being written.
    replaced = append_json_string(out, texts[i]) || replaced;
  }
  out += ']';
  if (!replaced) return;
  fmt::format_to(std::back_inserter(out), R"(,"{}_base64":[)", key);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // All texts are encoded, also those that were valid, so an index means the same text in both
    // arrays. Base64 has no character that JSON must escape.
    fmt::format_to(std::back_inserter(out), R"({}"{}")", i > 0 ? "," : "", base64(texts[i]));
  }
  out += ']';
}

// The members are written in a fixed order, and a missing value becomes null instead of being left
// out, so a reader finds the same keys in each object. The base64 companions are the exception:
// they appear only beside a text with replaced bytes.
void append_json(std::string& out, const FoundFile& file) {
  out += '{';
  append_json_text(out, "path", file.path.native());
  out += ',';
  append_json_text(out, "collection", file.collection);
  out += ',';
  append_json_text(out, "name", file.name);
  fmt::format_to(std::back_inserter(out), R"(,"time":"{}","type":"{}","position":)",
                 iso_time(file.time), type_word(file.typ));
  if (file.position) {
    // The position keeps latitude in x and longitude in y; swapping them would still give valid
    // JSON, but the wrong spot.
    out += R"({"latitude":)";
    append_number(out, file.position->x);
    out += R"(,"longitude":)";
    append_number(out, file.position->y);
    out += '}';
  } else {
    out += "null";
  }
  out += R"(,"place":)";
  if (file.place) {
    out += '{';
    append_json_text(out, "city", file.place->city);
    out += ',';
    append_json_text(out, "department", file.place->admin2);
    out += ',';
    append_json_text(out, "region", file.place->admin1);
    out += ',';
    // A place without a country gets an empty text here, while a file without a place gets null
    // for the whole object.
    append_json_text(out, "country",
                     file.place->country != nullptr ? file.place->country->name : "");
    out += '}';
  } else {
    out += "null";
  }
  out += R"(,"resolution":)";
  if (file.resolution) {
    fmt::format_to(std::back_inserter(out), R"({{"width":{},"height":{}}})", file.resolution->x,
                   file.resolution->y);
  } else {
    out += "null";
  }
  out += R"(,"duration_ms":)";
  if (file.duration) {
    // The cast drops what is below a millisecond: 1.9996 s gives 1999.
    fmt::format_to(std::back_inserter(out), "{}",
                   std::chrono::duration_cast<std::chrono::milliseconds>(*file.duration).count());
  } else {
    out += "null";
  }
  out += ',';
  // The key is written inside both branches because append_json_text writes its own key, unlike
  // the number members above.
  if (file.thumbnail) {
    append_json_text(out, "thumbnail", file.thumbnail->native());
  } else {
    out += R"("thumbnail":null)";
  }
  out += R"(,"rating":)";
  if (file.tags.rating) {
    fmt::format_to(std::back_inserter(out), "{}", *file.tags.rating);
  } else {
    out += "null";
  }
  out += ',';
  append_json_texts(out, "label", file.tags.labels);
  out += ',';
  append_json_texts(out, "keywords", file.tags.keywords);
  out += "}\n";
}

}  // namespace

void append_json_text(std::string& out, std::string_view key, std::string_view text) {
  fmt::format_to(std::back_inserter(out), R"("{}":)", key);
  // The key itself is not escaped, so it must be plain text without quotes, backslashes or control
  // characters.
  if (append_json_string(out, text)) {
    fmt::format_to(std::back_inserter(out), R"(,"{}_base64":"{}")", key, base64(text));
  }
}

namespace {

bool append_json_string(std::string& out, std::string_view text) {
  out += '"';
  bool replaced = false;
  for (std::string_view rest = text; !rest.empty();) {
    const auto first = static_cast<unsigned char>(rest[0]);
    const std::size_t length = utf8_sequence(rest);
    if (length == 0) {
      // Only one byte is skipped, so decoding resumes at the very next one and a valid character
      // after a stray byte is kept.
      append_escape(out, 0xFFFD);
      replaced = true;
      rest.remove_prefix(1);
    } else if (first == '"' || first == '\\') {
      out += '\\';
      out += rest[0];
      rest.remove_prefix(1);
    } else if (length == 1 && first >= 0x20 && first < 0x7F) {
      out += rest[0];
      rest.remove_prefix(1);
    } else {
      // Takes control characters, DEL and all of the multi-byte sequences, which were checked
      // above, as decode() requires.
      append_escape(out, decode(rest, length));
      rest.remove_prefix(length);
    }
  }
  out += '"';
  return replaced;
}

}  // namespace

std::string iso_time(DateTime time) {
  using namespace std::chrono;
  // Whole seconds first: the day that holds the earliest time starts before the range of
  // nanoseconds, so the time of day is counted in seconds and the fraction apart.
  const auto second = floor<seconds>(time);
  // Rounding down, not toward zero, keeps the time of day from being negative for times before
  // 1970.
  const auto day = floor<days>(second);
  const year_month_day date{day};
  const hh_mm_ss clock{second - day};
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  constexpr std::int64_t kPerSecond = 1'000'000'000;
  // The remainder of a negative count is negative, so a second is added and the remainder taken
  // again: half a second before 1970 gives -500000000, then 500000000, printed as ".5" after
  // 23:59:59.
  const std::int64_t fraction =
      (time.time_since_epoch().count() % kPerSecond + kPerSecond) % kPerSecond;
  if (fraction != 0) {
    // Nine digits keep the leading zeros: 5000000 ns becomes ".005000000", then ".005". The
    // fraction is not zero, so the trimming stops at a digit before it reaches the point.
    std::string digits = fmt::format(".{:09}", fraction);
    while (digits.ends_with('0')) digits.pop_back();
    text += digits;
  }
  return text;
}

void append_found(std::string& out, const FoundFile& file, FindOutput form) {
  switch (form) {
    case FindOutput::Lines:
      out += name_line(file.path.native());
      out += '\n';
      return;
    case FindOutput::Null:
      out += file.path.native();
      out += '\0';
      return;
    case FindOutput::Json:
      append_json(out, file);
      return;
  }
}

}  // namespace plimo::cli
