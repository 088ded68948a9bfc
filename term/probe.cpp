#include "probe.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "terminal.hpp"

namespace term {
namespace {

constexpr char kEsc = '\x1b';
// A 1x1 RGB picture that kitty checks and throws away: it answers "OK" when it could show it.
constexpr std::string_view kKittyGraphicsQuery = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
constexpr std::string_view kKeyboardQuery = "\x1b[?u";
// The background colour; terminals that know the question answer it in the same form.
constexpr std::string_view kBackgroundQuery = "\x1b]11;?\x1b\\";
constexpr std::string_view kCellSizeQuery = "\x1b[16t";
constexpr std::string_view kTextAreaQuery = "\x1b[14t";
constexpr std::string_view kDeviceAttributesQuery = "\x1b[c";
// A terminal that does not know the graphics query may print it; the line is cleared after it.
// The cursor stands at the start of an empty line when the program starts from a shell.
constexpr std::string_view kClearLine = "\r\x1b[K";
// More than any terminal answers to these questions: the rest is typing, not read.
constexpr std::size_t kMaxAnswer = 4096;

// A number of at most six digits, or none.
std::optional<std::uint32_t> number(std::string_view digits) {
  if (digits.empty() || digits.size() > 6) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// A size answered as "height;width" in pixels, when both are believable.
std::optional<PixelArea> area(const std::vector<std::string_view>& fields, std::uint32_t most) {
  if (fields.size() != 3) return std::nullopt;
  const auto height = number(fields[1]);
  const auto width = number(fields[2]);
  if (!height || !width || *height == 0 || *width == 0 || *height > most || *width > most) {
    return std::nullopt;
  }
  return PixelArea{*width, *height};
}

void read_control_sequence(std::string_view parameters, char final, TerminalAnswer& answer) {
  const char prefix = parameters.empty() ? '\0' : parameters.front();
  if (prefix == '?') {
    parameters.remove_prefix(1);
    if (final == 'u') {
      if (const auto flags = number(parameters)) answer.keyboard_flags = *flags;
    } else if (final == 'c') {
      // The first field is the terminal's class; the features follow it.
      answer.device_attributes = true;
      const auto fields = split(parameters, ';');
      for (std::size_t i = 1; i < fields.size(); ++i) {
        if (fields[i] == "4") answer.sixel = true;
      }
    }
    return;
  }
  if (final != 't') return;
  const auto fields = split(parameters, ';');
  if (fields.front() == "6") {
    if (const auto cell = area(fields, 1000); cell && believable_cell(*cell)) answer.cell = cell;
  } else if (fields.front() == "4") {
    if (const auto text = area(fields, 100'000)) answer.text_area = text;
  }
}

// kitty's graphics answer: "G" keys ";" message.
void read_application_string(std::string_view text, TerminalAnswer& answer) {
  if (!text.starts_with('G')) return;
  const std::size_t semicolon = text.find(';');
  if (semicolon == std::string_view::npos) return;
  if (text.substr(semicolon + 1) == "OK") answer.kitty_graphics = true;
}

// One colour component of an X11 colour answer ("rgb:RRRR/GGGG/BBBB"): one to four hex digits,
// scaled to 8 bits.
std::optional<std::uint8_t> colour_component(std::string_view digits) {
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  const std::uint32_t most = (1U << (4 * digits.size())) - 1;
  return static_cast<std::uint8_t>((value * 255 + most / 2) / most);
}

// An operating system command's answer: "11;rgb:R/G/B" gives the background colour.
void read_operating_system_command(std::string_view text, TerminalAnswer& answer) {
  constexpr std::string_view kBackground = "11;rgb:";
  if (!text.starts_with(kBackground)) return;
  const auto fields = split(text.substr(kBackground.size()), '/');
  if (fields.size() != 3) return;
  const auto red = colour_component(fields[0]);
  const auto green = colour_component(fields[1]);
  const auto blue = colour_component(fields[2]);
  if (red && green && blue) answer.background = Color::rgb(*red, *green, *blue);
}

}  // namespace

bool believable_cell(PixelArea cell) noexcept {
  return cell.width >= 4 && cell.width <= 64 && cell.height >= 8 && cell.height <= 128;
}

std::string terminal_query(AskCellSize ask) {
  std::string query(kKittyGraphicsQuery);
  query += kKeyboardQuery;
  query += kBackgroundQuery;
  if (ask == AskCellSize::Yes) {
    query += kCellSizeQuery;
    query += kTextAreaQuery;
  }
  query += kDeviceAttributesQuery;
  return query;
}

TerminalAnswer parse_terminal_answer(std::string_view bytes) {
  TerminalAnswer answer;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes[at] != kEsc || at + 1 >= bytes.size()) {
      ++at;
      continue;
    }
    const char kind = bytes[at + 1];
    if (kind == '[') {
      // Parameters and intermediates, then one final byte; any other byte breaks it off.
      std::size_t end = at + 2;
      while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] <= 0x3F) ++end;
      if (end >= bytes.size()) break;  // cut short
      const char final = bytes[end];
      if (final >= 0x40 && final <= 0x7E) {
        read_control_sequence(bytes.substr(at + 2, end - at - 2), final, answer);
        at = end + 1;
      } else {
        at = end;
      }
    } else if (kind == '_' || kind == 'P' || kind == ']' || kind == '^' || kind == 'X') {
      // A string, up to the string terminator (or BEL, which ends an OSC string too).
      std::size_t end = at + 2;
      while (end < bytes.size() && bytes[end] != kEsc && bytes[end] != '\a') ++end;
      if (end >= bytes.size()) break;  // cut short
      if (kind == '_') read_application_string(bytes.substr(at + 2, end - at - 2), answer);
      if (kind == ']') read_operating_system_command(bytes.substr(at + 2, end - at - 2), answer);
      at = bytes[end] == kEsc && end + 1 < bytes.size() && bytes[end + 1] == '\\' ? end + 2 : end;
      if (bytes[end] == '\a') at = end + 1;
    } else {
      ++at;
    }
  }
  return answer;
}

KeyboardProtocol keyboard_protocol(const TerminalAnswer& answer) {
  if (!answer.device_attributes) return KeyboardProtocol::Detect;
  return answer.keyboard_flags ? KeyboardProtocol::Enhanced : KeyboardProtocol::Legacy;
}

Shade background_shade(const TerminalAnswer& answer, const char* colorfgbg) {
  if (const auto& colour = answer.background) {
    // Light when its luma (ITU-R BT.709 weights) passes half of the range.
    const std::uint32_t luma = 2126U * colour->red + 7152U * colour->green + 722U * colour->blue;
    return luma > 10'000U * 255U / 2U ? Shade::Light : Shade::Dark;
  }
  if (colorfgbg != nullptr) {
    // The background is the last field; rxvt puts "default" between the two on some systems.
    const std::string_view fields(colorfgbg);
    const std::string_view last = fields.substr(fields.rfind(';') + 1);
    if (fields.find(';') != std::string_view::npos && (last == "7" || last == "15")) {
      return Shade::Light;
    }
  }
  return Shade::Dark;
}

namespace {

// Writes the queries and reads the answers until the device attributes come or the budget is
// spent. The terminal must already be quiet; only allocation can throw.
TerminalAnswer ask_terminal(int input_fd, int output_fd, std::chrono::milliseconds budget) {
  const auto size = window_size(output_fd);
  const bool has_pixels = size && size->pixel_width != 0 && size->pixel_height != 0;
  std::string query = terminal_query(has_pixels ? AskCellSize::No : AskCellSize::Yes);
  query += kClearLine;
  TerminalAnswer answer;
  if (write_fully(output_fd, query)) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + budget;
    while (!answer.device_attributes && bytes.size() < kMaxAnswer) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd poll_fd{input_fd, POLLIN, 0};
      const int ready = poll(&poll_fd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      std::array<char, 512> chunk{};
      const ssize_t got = ::read(input_fd, chunk.data(), chunk.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      bytes.append(chunk.data(), static_cast<std::size_t>(got));
      answer = parse_terminal_answer(bytes);
    }
  }
  if (!answer.cell && answer.text_area && size && size->columns != 0 && size->rows != 0) {
    const PixelArea cell{answer.text_area->width / size->columns,
                         answer.text_area->height / size->rows};
    if (believable_cell(cell)) answer.cell = cell;
  }
  return answer;
}

}  // namespace

TerminalAnswer probe_terminal(int input_fd, int output_fd,
                              std::chrono::milliseconds budget) noexcept {
  if (!is_terminal(input_fd) || !is_terminal(output_fd)) return {};
  const char* name = std::getenv("TERM");
  if (name != nullptr && std::strcmp(name, "dumb") == 0) return {};
  termios original{};
  if (tcgetattr(input_fd, &original) != 0) return {};
  // Answers must neither wait for a line's end nor be echoed; signals still work meanwhile.
  termios quiet = original;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  if (tcsetattr(input_fd, TCSANOW, &quiet) != 0) return {};

  // The terminal gets its echo back on every path, a failed allocation included.
  TerminalAnswer answer;
  try {
    answer = ask_terminal(input_fd, output_fd, budget);
  } catch (...) {
    answer = {};
  }
  (void)tcsetattr(input_fd, TCSANOW, &original);
  return answer;
}

}  // namespace term
