#include "input.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <ostream>

#include "text.hpp"

namespace term {
namespace {

constexpr char kEsc = '\x1b';
constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";
// An escape sequence longer than this is noise; it is dropped rather than waited for.
constexpr std::size_t kMaxSequence = 256;

// Where a UTF-8 character may start (a byte that does not continue one).
constexpr bool starts_character(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

// What one parse step found: an event (or nothing to report) and the bytes it used, or the
// need for more bytes.
struct Step {
  enum class Kind : std::uint8_t { Done, Incomplete };
  Kind kind = Kind::Done;
  std::size_t used = 0;
  std::optional<Event> event;
};

Step incomplete() { return Step{Step::Kind::Incomplete, 0, std::nullopt}; }

Step done(std::size_t used, std::optional<Event> event = std::nullopt) {
  return Step{Step::Kind::Done, used, std::move(event)};
}

// A scan for the end of a sequence stopped at `at` without finding it: the sequence waits for
// more bytes, or, at the longest length, is noise dropped at that length. Every scan stops there,
// so that the bytes fed in pieces give what they give fed whole.
Step unended(std::size_t at) { return at >= kMaxSequence ? done(kMaxSequence) : incomplete(); }

KeyEvent key(KeyCode code, KeyModifiers modifiers = KeyModifiers::None) {
  KeyEvent event;
  event.code = code;
  event.modifiers = modifiers;
  return event;
}

KeyEvent character(char32_t c, KeyModifiers modifiers = KeyModifiers::None) {
  KeyEvent event = key(KeyCode::Char, modifiers);
  event.character = c;
  return event;
}

KeyEvent function_key(std::uint8_t number) {
  KeyEvent event = key(KeyCode::Function);
  event.function = number;
  return event;
}

// A byte below 0x20, or DEL, typed without ESC before it.
KeyEvent control_byte(unsigned char byte) {
  switch (byte) {
    case '\r':
      return key(KeyCode::Enter);
    case '\t':
      return key(KeyCode::Tab);
    case 0x7F:
      return key(KeyCode::Backspace);
    case 0x00:
      return character(' ', KeyModifiers::Control);
    default:
      break;
  }
  // Ctrl+A to Ctrl+Z arrive as 1 to 26 (Ctrl+H as 8, Ctrl+J as 10); 28 to 31 are Ctrl+4 to 7.
  if (byte <= 0x1A) return character(U'a' + (byte - 1u), KeyModifiers::Control);
  return character(U'4' + (byte - 0x1Cu), KeyModifiers::Control);
}

// A text character typed alone: upper-case ASCII letters report Shift, as the terminal saw it.
KeyEvent text_character(char32_t c) {
  return character(c, c >= U'A' && c <= U'Z' ? KeyModifiers::Shift : KeyModifiers::None);
}

// The number of bytes of a UTF-8 sequence from its first byte (1 for a stray byte).
std::size_t utf8_length(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// A key that starts at `at` outside an escape sequence.
Step plain_key(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x20 || lead == 0x7F) return done(1, control_byte(lead));
  const std::size_t length = utf8_length(lead);
  if (at + length > bytes.size()) return incomplete();
  std::size_t next = at;
  const char32_t c = next_code_point(bytes, next);
  return done(next - at, text_character(c));
}

// xterm's modifier parameter: 1 + the sum of Shift 1, Alt 2, Ctrl 4, Super 8, Hyper 16,
// Meta 32; the lock keys (64, 128) are not modifiers of a key.
KeyModifiers modifiers_of(unsigned value) {
  if (value == 0) return KeyModifiers::None;
  return static_cast<KeyModifiers>((value - 1) & 0x3Fu);
}

KeyEventKind kind_of(unsigned value) {
  switch (value) {
    case 2:
      return KeyEventKind::Repeat;
    case 3:
      return KeyEventKind::Release;
    default:
      return KeyEventKind::Press;
  }
}

unsigned number(std::string_view text, unsigned fallback = 0) {
  unsigned value = fallback;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || text.empty()) return fallback;
  return value;
}

// A CSI parameter string split at ';', each field split at ':'.
using Fields = std::vector<std::vector<unsigned>>;

Fields parse_fields(std::string_view parameters) {
  Fields fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = parameters.find(';', start);
    const std::string_view field = parameters.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::vector<unsigned> parts;
    std::size_t part_start = 0;
    while (true) {
      const std::size_t colon = field.find(':', part_start);
      parts.push_back(
          number(field.substr(part_start, colon == std::string_view::npos ? std::string_view::npos
                                                                          : colon - part_start)));
      if (colon == std::string_view::npos) break;
      part_start = colon + 1;
    }
    fields.push_back(std::move(parts));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return fields;
}

unsigned field(const Fields& fields, std::size_t index, std::size_t part, unsigned fallback) {
  if (index >= fields.size() || part >= fields[index].size()) return fallback;
  return fields[index][part] == 0 && part > 0 ? fallback : fields[index][part];
}

// The modifiers and event kind of the second field, "modifiers[:kind]".
void apply_modifiers(KeyEvent& event, const Fields& fields) {
  event.modifiers = event.modifiers | modifiers_of(field(fields, 1, 0, 1));
  event.kind = kind_of(field(fields, 1, 1, 1));
}

std::optional<KeyEvent> tilde_key(unsigned code) {
  switch (code) {
    case 1:
    case 7:
      return key(KeyCode::Home);
    case 2:
      return key(KeyCode::Insert);
    case 3:
      return key(KeyCode::Delete);
    case 4:
    case 8:
      return key(KeyCode::End);
    case 5:
      return key(KeyCode::PageUp);
    case 6:
      return key(KeyCode::PageDown);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return function_key(static_cast<std::uint8_t>(code - 10));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return function_key(static_cast<std::uint8_t>(code - 11));
    case 23:
    case 24:
      return function_key(static_cast<std::uint8_t>(code - 12));
    default:
      return std::nullopt;
  }
}

std::optional<KeyEvent> letter_key(char final) {
  switch (final) {
    case 'A':
      return key(KeyCode::Up);
    case 'B':
      return key(KeyCode::Down);
    case 'C':
      return key(KeyCode::Right);
    case 'D':
      return key(KeyCode::Left);
    case 'H':
      return key(KeyCode::Home);
    case 'F':
      return key(KeyCode::End);
    case 'P':
      return function_key(1);
    case 'Q':
      return function_key(2);
    case 'R':
      return function_key(3);
    case 'S':
      return function_key(4);
    case 'Z':
      return key(KeyCode::BackTab, KeyModifiers::Shift);
    default:
      return std::nullopt;
  }
}

// A key of the kitty keyboard protocol: "code[:shifted[:base]];modifiers[:kind]u".
KeyEvent kitty_key(const Fields& fields) {
  const unsigned code = field(fields, 0, 0, 0);
  KeyEvent event;
  switch (code) {
    case 9:
      event = key(KeyCode::Tab);
      break;
    case 13:
    case 57414:  // keypad Enter
      event = key(KeyCode::Enter);
      break;
    case 27:
      event = key(KeyCode::Esc);
      break;
    case 8:
    case 127:
      event = key(KeyCode::Backspace);
      break;
    default:
      if (code >= 57399 && code <= 57408) {
        event = character(U'0' + (code - 57399));
      } else if (code >= 57376 && code <= 57398) {
        event = function_key(static_cast<std::uint8_t>(13 + code - 57376));
      } else if (code >= 0xE000 && code <= 0xF8FF) {
        event = key(KeyCode::Other);  // kitty's private-use codes: modifiers, media keys...
      } else if (code >= 0x20 && code <= 0x10FFFF && !is_unsafe(code) &&
                 !(code >= 0xD800 && code <= 0xDFFF)) {
        event = character(code);
      } else {
        event = key(KeyCode::Other);
      }
      break;
  }
  apply_modifiers(event, fields);
  if (event.code == KeyCode::Char && has(event.modifiers, KeyModifiers::Shift)) {
    // The key's shifted form when the terminal sent it, else the upper case of a letter.
    const unsigned shifted = field(fields, 0, 1, 0);
    if (shifted >= 0x20 && shifted <= 0x10FFFF && !is_unsafe(shifted)) {
      event.character = shifted;
    } else if (event.character >= U'a' && event.character <= U'z') {
      event.character = event.character - U'a' + U'A';
    }
  }
  if (event.code == KeyCode::Tab && has(event.modifiers, KeyModifiers::Shift)) {
    event.code = KeyCode::BackTab;
  }
  return event;
}

// Parses "ESC [" ... up to its final byte (a paste is decoded before).
Step csi(std::string_view bytes) {
  std::size_t at = 2;
  if (at < bytes.size() && bytes[at] == 'M') {
    // X10 mouse report: three bytes follow.
    if (bytes.size() < 6) return incomplete();
    return done(6, MouseEvent{});
  }
  while (at < bytes.size() && at < kMaxSequence) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte >= 0x40 && byte <= 0x7E) break;
    if (byte < 0x20) return done(at);  // broken off by a control byte: drop what came so far
    ++at;
  }
  if (at >= bytes.size() || at >= kMaxSequence) return unended(at);
  const char final = bytes[at];
  const std::size_t used = at + 1;
  std::string_view parameters = bytes.substr(2, at - 2);
  const char prefix = parameters.empty() ? '\0' : parameters.front();
  if (prefix == '?' || prefix == '<' || prefix == '>' || prefix == '=') {
    parameters.remove_prefix(1);
  }
  if (prefix == '<') return done(used, MouseEvent{});
  if (prefix == '?' && final == 'u') return done(used, KeyboardFlagsEvent{number(parameters)});
  if (prefix == '?' && final == 'c') return done(used, DeviceAttributesEvent{});
  if (prefix != '\0' && prefix != '?' && (prefix < '0' || prefix > '9') && prefix != ';') {
    return done(used);
  }
  if (prefix == '?') return done(used);
  const Fields fields = parse_fields(parameters);
  if (final == 'I' && parameters.empty()) return done(used, FocusEvent{true});
  if (final == 'O' && parameters.empty()) return done(used, FocusEvent{false});
  if (final == 'u') return done(used, kitty_key(fields));
  if (final == '~') {
    auto event = tilde_key(field(fields, 0, 0, 0));
    if (!event) return done(used);
    apply_modifiers(*event, fields);
    return done(used, *event);
  }
  if (auto event = letter_key(final)) {
    apply_modifiers(*event, fields);
    return done(used, *event);
  }
  return done(used);
}

// Parses "ESC O" and its final byte.
Step ss3(std::string_view bytes) {
  if (bytes.size() < 3) return incomplete();
  const auto event = letter_key(bytes[2]);
  if (!event) return done(3);
  return done(3, *event);
}

// kitty's answer to a graphics query, "ESC _ G ... ESC \\", which may come after the program
// stopped waiting for it: no key.
Step kitty_graphics_answer(std::string_view bytes) {
  std::size_t at = 3;
  while (at < bytes.size() && at < kMaxSequence) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte == kEsc) {
      if (at + 1 >= bytes.size()) return incomplete();
      return done(bytes[at + 1] == '\\' ? at + 2 : at);
    }
    if (byte < 0x20) return done(at);  // broken off by a control byte
    ++at;
  }
  return unended(at);
}

Step escape(std::string_view bytes) {
  if (bytes.size() < 2) return incomplete();
  switch (bytes[1]) {
    case '_':
      if (bytes.size() < 3) return incomplete();
      if (bytes[2] == 'G') return kitty_graphics_answer(bytes);
      break;
    case '[':
      return csi(bytes);
    case 'O':
      return ss3(bytes);
    case kEsc:
      return done(1, key(KeyCode::Esc));
    default:
      break;
  }
  // ESC before a key is that key with Alt.
  Step step = plain_key(bytes, 1);
  if (step.kind == Step::Kind::Incomplete) return step;
  auto& event = std::get<KeyEvent>(*step.event);
  event.modifiers = event.modifiers | KeyModifiers::Alt;
  step.used += 1;
  return step;
}

}  // namespace

bool InputDecoder::in_paste() const noexcept { return buffer_.starts_with(kPasteStart); }

// A paste is its start marker, its text and its end marker. Each read's bytes are searched for the
// end marker once: the search goes on where it stopped, the marker's length less one byte before
// the new bytes (they may hold a marker cut by the read). Text whose end does not come within
// kMaxPaste bytes is given out up to there (back to the start of a character), and the start
// marker is written over the last bytes given out, so that the rest is still a paste: pasted text
// never becomes keys. An empty paste, or the empty rest of a long one, is no event.
std::optional<std::size_t> InputDecoder::paste(std::size_t at, std::vector<Event>& out) {
  const std::string_view text = std::string_view(buffer_).substr(at + kPasteStart.size());
  const std::size_t end =
      text.substr(0, kMaxPaste + kPasteEnd.size()).find(kPasteEnd, paste_searched_);
  if (end != std::string_view::npos && end <= kMaxPaste) {
    paste_searched_ = 0;
    if (end > 0) out.emplace_back(PasteEvent{std::string(text.substr(0, end))});
    return kPasteStart.size() + end + kPasteEnd.size();
  }
  if (text.size() < kMaxPaste + kPasteEnd.size() - 1) {
    paste_searched_ = text.size() - std::min(text.size(), kPasteEnd.size() - 1);
    return std::nullopt;
  }
  paste_searched_ = 0;
  std::size_t cut = kMaxPaste;
  while (cut > kMaxPaste - 3 && !starts_character(text[cut])) --cut;
  out.emplace_back(PasteEvent{std::string(text.substr(0, cut))});
  buffer_.replace(at + cut, kPasteStart.size(), kPasteStart);
  return cut;
}

void InputDecoder::feed(std::string_view bytes, std::vector<Event>& out) {
  buffer_.append(bytes);
  std::size_t at = 0;
  while (at < buffer_.size()) {
    const std::string_view rest = std::string_view(buffer_).substr(at);
    if (rest.starts_with(kPasteStart)) {
      const auto used = paste(at, out);
      if (!used) break;
      at += *used;
      continue;
    }
    const Step step = rest.front() == kEsc ? escape(rest) : plain_key(rest, 0);
    if (step.kind == Step::Kind::Incomplete) break;
    if (step.event) out.push_back(*step.event);
    at += step.used;
  }
  buffer_.erase(0, at);
}

void InputDecoder::flush(std::vector<Event>& out) {
  if (buffer_.empty() || in_paste()) return;
  if (buffer_ == "\x1b") {
    out.push_back(key(KeyCode::Esc));
  } else if (buffer_ == "\x1b[" || buffer_ == "\x1bO" || buffer_ == "\x1b_") {
    out.push_back(character(static_cast<unsigned char>(buffer_[1]), KeyModifiers::Alt));
  }
  buffer_.clear();
}

void InputDecoder::end_paste(std::vector<Event>& out) {
  // The end marker that never came: what came before it is the paste.
  if (in_paste()) feed(kPasteEnd, out);
}

namespace {

std::string_view code_name(KeyCode code) {
  static constexpr std::string_view kNames[] = {
      "Char",   "Backspace", "Enter", "Left",    "Right",  "Up",     "Down", "Home", "End",
      "PageUp", "PageDown",  "Tab",   "BackTab", "Delete", "Insert", "F",    "Esc",  "Other"};
  return kNames[static_cast<std::size_t>(code)];
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const KeyEvent& event) {
  static constexpr std::pair<KeyModifiers, std::string_view> kModifierNames[] = {
      {KeyModifiers::Control, "Ctrl+"}, {KeyModifiers::Alt, "Alt+"},
      {KeyModifiers::Shift, "Shift+"},  {KeyModifiers::Super, "Super+"},
      {KeyModifiers::Hyper, "Hyper+"},  {KeyModifiers::Meta, "Meta+"}};
  for (const auto& [bit, name] : kModifierNames) {
    if (has(event.modifiers, bit)) out << name;
  }
  out << code_name(event.code);
  if (event.code == KeyCode::Char) {
    std::string text;
    append_utf8(text, event.character);
    out << "('" << text << "')";
  }
  if (event.code == KeyCode::Function) out << static_cast<int>(event.function);
  if (event.kind == KeyEventKind::Repeat) out << " repeat";
  if (event.kind == KeyEventKind::Release) out << " release";
  return out;
}

std::ostream& operator<<(std::ostream& out, const Event& event) {
  std::visit(
      [&out](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, KeyEvent>) {
          out << value;
        } else if constexpr (std::is_same_v<T, PasteEvent>) {
          out << "Paste(" << value.text.size() << " bytes)";
        } else if constexpr (std::is_same_v<T, FocusEvent>) {
          out << (value.gained ? "FocusGained" : "FocusLost");
        } else if constexpr (std::is_same_v<T, KeyboardFlagsEvent>) {
          out << "KeyboardFlags(" << value.flags << ")";
        } else if constexpr (std::is_same_v<T, DeviceAttributesEvent>) {
          out << "DeviceAttributes";
        } else if constexpr (std::is_same_v<T, ResizeEvent>) {
          out << "Resize";
        } else {
          out << "Mouse";
        }
      },
      event);
  return out;
}

}  // namespace term
