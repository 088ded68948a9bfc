/*
 * Decodes, encodes, measures and cleans UTF-8 text one code point at a time for drawing in
 * terminal cells. text_width() and sanitize() both walk the text with next_code_point(), which
 * advances by at least one byte on every call, so malformed input cannot stall them. Both also
 * depend on is_unsafe(), directly or through char_width().
 */
#include "text.hpp"

#include <locale.h>
#include <wchar.h>

namespace term {

// `at` must be below text.size(), as the lead byte is read unchecked. For E2 82 AC the lead gives
// 2, the next byte makes it 0x82 and the last 0x20AC, and `at` moves by three.
char32_t next_code_point(std::string_view text, std::size_t& at) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  // The smallest value that needs this length: C0 AF decodes to 0x2F, below 0x80, and is refused.
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1Fu;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0Fu;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07u;
    minimum = 0x10000;
  } else {
    ++at;
    return kReplacement;
  }
  if (at + length > text.size()) {
    ++at;
    return kReplacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) {
      // Steps over the lead only, so the byte that broke the sequence is decoded afresh: E2 41
      // gives U+FFFD and then "A".
      ++at;
      return kReplacement;
    }
    value = (value << 6) | (next & 0x3Fu);
  }
  // Overlong forms, surrogates and values past the Unicode range are malformed.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++at;
    return kReplacement;
  }
  at += length;
  return value;
}

// Does not check its input: surrogates and values past 0x10FFFF would be encoded as malformed
// UTF-8.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_unsafe(char32_t c) noexcept {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return true;
  return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x061C;
}

namespace {

// wcwidth answers from the calling thread's character locale; the program's own locale is
// usually "C", which knows no wide characters, so the widths come from C.UTF-8 whatever the
// environment says.
locale_t utf8_locale() noexcept {
  // Made once, on first use, and kept for the life of the process. It is null if both attempts
  // fail, and char_width() then answers 1.
  static const locale_t locale = [] {
    locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (made == static_cast<locale_t>(nullptr)) {
      made = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    }
    return made;
  }();
  return locale;
}

}  // namespace

int char_width(char32_t c) noexcept {
  if (c >= 0x20 && c < 0x7F) return 1;
  // Tested before wcwidth, which gives directional marks no column, while the U+FFFD that
  // sanitize() puts in their place needs one.
  if (is_unsafe(c)) return 1;
  const locale_t locale = utf8_locale();
  if (locale == static_cast<locale_t>(nullptr)) return 1;
  // Changes the locale of the calling thread only, and just for this one call.
  const locale_t previous = uselocale(locale);
  const int width = wcwidth(static_cast<wchar_t>(c));
  uselocale(previous);
  if (width < 0) return 1;
  return width > 2 ? 2 : width;
}

std::size_t text_width(std::string_view text) noexcept {
  std::size_t width = 0;
  for (std::size_t at = 0; at < text.size();) {
    width += static_cast<std::size_t>(char_width(next_code_point(text, at)));
  }
  return width;
}

std::string sanitize(std::string_view text) {
  std::string out;
  // A first guess, not a bound: one malformed byte grows into the three bytes of U+FFFD.
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = next_code_point(text, at);
    append_utf8(out, is_unsafe(c) ? kReplacement : c);
  }
  return out;
}

}  // namespace term
