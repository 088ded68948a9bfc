/*
 * Checks UTF-8 sequences and writes file names as single lines that a terminal can show unaltered.
 * The name is consumed from the front: the checker measures the next sequence, and its length
 * decides whether the bytes are copied, doubled or escaped.
 */
#include "cli/names.hpp"

#include <fmt/format.h>

namespace plimo::cli {

std::size_t utf8_sequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  // The range allowed for the second byte, narrowed below for the leads where the full range would
  // admit forbidden code points.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0x80) return 1;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 with a second byte below A0 would be overlong; ED with one above 9F would be a surrogate
    // (ED A0 80 is U+D800).
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 below 90 would be overlong, and F4 above 8F would pass U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size is tested first, so a sequence cut off at the end of the text is refused before its
  // missing bytes are read.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

namespace {

// The invisible controls of bidirectional text (U+061C, U+200E-F, U+202A-E, U+2066-9): raw, they
// would make a terminal show the rest of a line in another order ("invoice\u202efdp.jpg"
// reads as "invoicepdf.jpg").
bool is_bidirectional_control(std::string_view sequence) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
  if (sequence.size() == 2) return byte(0) == 0xD8 && byte(1) == 0x9C;
  if (sequence.size() != 3 || byte(0) != 0xE2) return false;
  return (byte(1) == 0x80 &&
          ((byte(2) >= 0x8E && byte(2) <= 0x8F) || (byte(2) >= 0xAA && byte(2) <= 0xAE))) ||
         (byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9);
}

}  // namespace

std::string name_line(std::string_view name) {
  std::string line;
  line.reserve(name.size());
  const auto escape = [&](unsigned char byte) { line += fmt::format("\\x{:02x}", byte); };
  while (!name.empty()) {
    const auto first = static_cast<unsigned char>(name[0]);
    const std::size_t length = utf8_sequence(name);
    // C1 controls are U+0080 to U+009F, encoded as C2 80 to C2 9F.
    const bool c1 = length == 2 && first == 0xC2 && static_cast<unsigned char>(name[1]) <= 0x9F;
    if (length == 0 || first < 0x20 || first == 0x7F) {
      escape(first);
      name.remove_prefix(1);
    } else if (c1 || is_bidirectional_control(name.substr(0, length))) {
      // Every byte of the sequence is escaped, so U+202E becomes \xe2\x80\xae.
      for (std::size_t i = 0; i < length; ++i) escape(static_cast<unsigned char>(name[i]));
      name.remove_prefix(length);
    } else if (first == '\\') {
      // Doubling keeps a backslash in the name distinct from one that starts an escape.
      line += "\\\\";
      name.remove_prefix(1);
    } else {
      line += name.substr(0, length);
      name.remove_prefix(length);
    }
  }
  return line;
}

}  // namespace plimo::cli
