/*
 * Settles how a terminal can show pictures, and prints RGBA pictures into a frame.
 * ImagePrinter::for_terminal() fixes the protocol and the tmux wrapping once, from an override,
 * tmux's own answer, or the terminal's answer and the environment. print() then sizes a picture in
 * cells, clips it to the screen and takes one of three ways: kitty's sequences built here, half
 * blocks from chafa put into the frame's cells, or chafa's pixel output. Pixels go to the frame's
 * direct output as bytes. The chafa functions come from one table, loaded once and shared by all
 * printers.
 */
#include "image.hpp"

#include <chafa.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

// POSIX leaves the declaration of this variable to the program. It goes to child processes and to
// chafa's detection.
extern char** environ;

namespace term {

namespace {

// A cell size a terminal gave, as the printer takes it, when it is believable.
std::optional<CellSize> believable(PixelArea cell) {
  // The test comes before the casts, which would cut a larger number down to 16 bits.
  if (!believable_cell(cell)) return std::nullopt;
  return CellSize{static_cast<std::uint16_t>(cell.width), static_cast<std::uint16_t>(cell.height)};
}

}  // namespace

CellSize cell_size(const Result<WindowSize>& size, std::optional<PixelArea> answered) {
  // The counts are tested before they are used as divisors.
  if (size && size->columns != 0 && size->rows != 0) {
    // Whole-number division drops the remainder: 1205 pixels over 120 columns give a cell 10
    // pixels wide.
    const PixelArea window{std::uint32_t{size->pixel_width} / size->columns,
                           std::uint32_t{size->pixel_height} / size->rows};
    if (const auto cell = believable(window)) return *cell;
  }
  if (answered) {
    if (const auto cell = believable(*answered)) return *cell;
  }
  return CellSize{};
}

// The match is exact, case included: "Kitty" gives none.
std::optional<GraphicsProtocol> protocol_named(std::string_view name) {
  static constexpr std::pair<std::string_view, GraphicsProtocol> kNames[] = {
      {"kitty", GraphicsProtocol::Kitty},
      {"iterm", GraphicsProtocol::Iterm2},
      {"sixel", GraphicsProtocol::Sixel},
      {"symbols", GraphicsProtocol::Symbols},
  };
  for (const auto& [known, protocol] : kNames) {
    if (name == known) return protocol;
  }
  return std::nullopt;
}

GraphicsProtocol choose_protocol(const TerminalAnswer& answer, GraphicsProtocol from_environment) {
  // A terminal that confirmed kitty's graphics gets them, whatever the environment says.
  if (answer.kitty_graphics) return GraphicsProtocol::Kitty;
  // Without device attributes the terminal counts as silent, and the environment alone decides,
  // even for kitty.
  if (!answer.device_attributes) return from_environment;
  if (from_environment == GraphicsProtocol::Iterm2 || from_environment == GraphicsProtocol::Sixel) {
    return from_environment;
  }
  // Only Kitty and Symbols from the environment get this far. The terminal did answer but did not
  // confirm kitty, so the environment's Kitty is dropped: with no sixel in the answer, the result
  // is Symbols.
  return answer.sixel ? GraphicsProtocol::Sixel : GraphicsProtocol::Symbols;
}

PrintSize fit_cells(std::uint32_t pixel_width, std::uint32_t pixel_height, FitAxis axis,
                    std::uint16_t cells, CellSize cell) {
  // An empty picture or a side of no cells gives 0 by 0, which also keeps the divisions below from
  // a zero picture side.
  if (pixel_width == 0 || pixel_height == 0 || cells == 0) return PrintSize{};
  const double shape = static_cast<double>(pixel_width) / pixel_height;
  const double cell_shape = static_cast<double>(cell.width) / cell.height;
  // Rounds to the nearest cell and holds the result within 1 to 65535, so a very flat picture
  // still gets one cell and the cast loses nothing.
  const auto other = [](double value) {
    return static_cast<std::uint16_t>(std::clamp(std::lround(value), 1L, 0xFFFFL));
  };
  // Cells are taller than wide, so their shape enters the sum. A 1280 by 720 picture 40 columns
  // wide, with cells of 10 by 22, gives 40 * 0.4545 / 1.7778 = 10.2, so 10 rows; by height, 10
  // rows give 39 columns.
  if (axis == FitAxis::Width) return PrintSize{cells, other(cells * cell_shape / shape)};
  return PrintSize{other(cells * shape / cell_shape), cells};
}

namespace {

// chafa and the GLib under it cost every run start-up time when linked; they are opened at the
// first picture and called through this table.
struct Chafa {
  // decltype only reads the signature from chafa's header; the operand is not evaluated, so it
  // creates no need to link the function.
  decltype(&chafa_term_db_get_default) term_db_get_default;
  decltype(&chafa_term_db_detect) term_db_detect;
  decltype(&chafa_term_db_get_fallback_info) term_db_get_fallback_info;
  decltype(&chafa_term_info_have_seq) term_info_have_seq;
  decltype(&chafa_term_info_unref) term_info_unref;
  decltype(&chafa_canvas_config_new) config_new;
  decltype(&chafa_canvas_config_unref) config_unref;
  decltype(&chafa_canvas_config_set_geometry) config_set_geometry;
  decltype(&chafa_canvas_config_set_cell_geometry) config_set_cell_geometry;
  decltype(&chafa_canvas_config_set_canvas_mode) config_set_canvas_mode;
  decltype(&chafa_canvas_config_set_pixel_mode) config_set_pixel_mode;
  decltype(&chafa_canvas_config_set_symbol_map) config_set_symbol_map;
  decltype(&chafa_symbol_map_new) symbol_map_new;
  decltype(&chafa_symbol_map_unref) symbol_map_unref;
  decltype(&chafa_symbol_map_add_by_tags) symbol_map_add_by_tags;
  decltype(&chafa_canvas_new) canvas_new;
  decltype(&chafa_canvas_unref) canvas_unref;
  decltype(&chafa_canvas_draw_all_pixels) canvas_draw_all_pixels;
  decltype(&chafa_canvas_print) canvas_print;
  decltype(&chafa_canvas_get_char_at) canvas_get_char_at;
  decltype(&chafa_canvas_get_colors_at) canvas_get_colors_at;
  // This one is GLib's. dlsym() on chafa's handle also searches the libraries chafa depends on, so
  // no second handle is needed.
  decltype(&g_string_free) string_free;
};

// Looks up one function and reports whether it was found. The cast takes the slot's type on trust,
// so the name passed must be that of the function the slot was declared from.
template <class T>
bool bind(void* library, const char* name, T& slot) {
  slot = reinterpret_cast<T>(dlsym(library, name));
  return slot != nullptr;
}

Result<Chafa> load_chafa() {
  // RTLD_NOW resolves chafa's own references here, so a broken installation shows as an error now
  // and not in a later call. RTLD_LOCAL keeps its symbols out of the lookups of other libraries.
  void* library = dlopen("libchafa.so.0", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) library = dlopen("libchafa.so", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // The text is that of the second attempt, the latest failure, and dlerror() may have none to
    // give.
    const char* reason = dlerror();
    return tl::unexpected(Error{reason != nullptr ? reason : "Cannot load chafa"});
  }
  Chafa api{};
  // The chain stops at the first name not found, and the table is handed out only when every slot
  // is filled, so callers need not test single pointers.
  const bool complete =
      bind(library, "chafa_term_db_get_default", api.term_db_get_default) &&
      bind(library, "chafa_term_db_detect", api.term_db_detect) &&
      bind(library, "chafa_term_db_get_fallback_info", api.term_db_get_fallback_info) &&
      bind(library, "chafa_term_info_have_seq", api.term_info_have_seq) &&
      bind(library, "chafa_term_info_unref", api.term_info_unref) &&
      bind(library, "chafa_canvas_config_new", api.config_new) &&
      bind(library, "chafa_canvas_config_unref", api.config_unref) &&
      bind(library, "chafa_canvas_config_set_geometry", api.config_set_geometry) &&
      bind(library, "chafa_canvas_config_set_cell_geometry", api.config_set_cell_geometry) &&
      bind(library, "chafa_canvas_config_set_canvas_mode", api.config_set_canvas_mode) &&
      bind(library, "chafa_canvas_config_set_pixel_mode", api.config_set_pixel_mode) &&
      bind(library, "chafa_canvas_config_set_symbol_map", api.config_set_symbol_map) &&
      bind(library, "chafa_symbol_map_new", api.symbol_map_new) &&
      bind(library, "chafa_symbol_map_unref", api.symbol_map_unref) &&
      bind(library, "chafa_symbol_map_add_by_tags", api.symbol_map_add_by_tags) &&
      bind(library, "chafa_canvas_new", api.canvas_new) &&
      bind(library, "chafa_canvas_unref", api.canvas_unref) &&
      bind(library, "chafa_canvas_draw_all_pixels", api.canvas_draw_all_pixels) &&
      bind(library, "chafa_canvas_print", api.canvas_print) &&
      bind(library, "chafa_canvas_get_char_at", api.canvas_get_char_at) &&
      bind(library, "chafa_canvas_get_colors_at", api.canvas_get_colors_at) &&
      bind(library, "g_string_free", api.string_free);
  if (!complete) return tl::unexpected(Error{"chafa lacks an entry point"});
  // The library stays open, which keeps these pointers good for the rest of the run.
  return api;
}

// The static is set up once, even with several threads calling. A failure is kept too: later calls
// return the same error without trying again.
const Result<Chafa>& chafa() {
  static const Result<Chafa> loaded = load_chafa();
  return loaded;
}

// Runs a program without a shell and gives its standard output, or nothing when it fails or
// has not finished within the time limit (it is killed then).
std::optional<std::string> output_of(const std::vector<const char*>& argv,
                                     std::chrono::milliseconds limit) {
  // `argv` must end with a null pointer, and its first entry is looked up in PATH. The time limit
  // covers both the reading and the wait for the exit.
  int fds[2];
  // Both ends close by themselves when the child starts its program. The copy that dup2 puts on
  // its standard output does not inherit the flag and stays open.
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr,
                                   const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end, or the read below would never see the end of the
  // output.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text;
  bool finished = false;
  while (true) {
    // The time left is worked out anew on each turn, so a program that trickles output cannot
    // stretch the limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{fds[0], POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    // Zero means that the time ran out, a negative number that poll failed; `finished` stays false
    // for both.
    if (polled <= 0) break;
    char bytes[512];
    const ssize_t got = read(fds[0], bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 bytes is the end of the output; a negative one is a failure and leaves
    // `finished` false.
    if (got <= 0) {
      finished = got == 0;
      break;
    }
    text.append(bytes, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  int status = 0;
  bool exited = false;
  // The end of the output is not yet the end of the program, so its exit is polled every 2 ms
  // until the same deadline.
  while (finished && !exited && std::chrono::steady_clock::now() < deadline) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    exited = done == child;
    if (done < 0 && errno != EINTR) break;
    if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // This also catches the cases where reading broke off. The wait after the kill collects the
  // child, so that no zombie is left behind.
  if (!exited) {
    kill(child, SIGKILL);
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
  }
  // Output of a program that failed or died from a signal is thrown away. Where the spawn could
  // not report that the program would not start, the child exits with 127 and ends here too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// Asks chafa what the given environment, a null-terminated list of NAME=value strings, says of the
// terminal. The first match counts: kitty before iTerm2 before sixel, and symbols when none is
// known.
GraphicsProtocol detect(const Chafa& api, char** environment) {
  ChafaTermInfo* info = api.term_db_detect(api.term_db_get_default(), environment);
  if (info == nullptr) return GraphicsProtocol::Symbols;
  GraphicsProtocol protocol = GraphicsProtocol::Symbols;
  if (api.term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1) != FALSE) {
    protocol = GraphicsProtocol::Kitty;
  } else if (api.term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE) != FALSE) {
    protocol = GraphicsProtocol::Iterm2;
  } else if (api.term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS) != FALSE) {
    protocol = GraphicsProtocol::Sixel;
  }
  // The description is this function's to release, so the answer is read out of it first.
  api.term_info_unref(info);
  return protocol;
}

// The defaults, symbols and no passthrough, are what detect_in_tmux() falls back to at each step
// that fails.
struct Detected {
  GraphicsProtocol protocol = GraphicsProtocol::Symbols;
  bool tmux_passthrough = false;
};

// A variable that is present but empty counts as not set.
bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// Inside tmux the environment describes tmux; the terminal outside is told by the client's
// terminal name, and pixels reach it only through a passthrough that tmux must allow.
Detected detect_in_tmux(const Chafa& api) {
  const auto answer = output_of(
      {"tmux", "display-message", "-p", "#{allow-passthrough}|#{client_termname}", nullptr},
      std::chrono::seconds(2));
  if (!answer) return Detected{};
  // The format puts one bar between the two values: "on|xterm-kitty" and a line end give "on" and,
  // once the line end is stripped below, "xterm-kitty".
  const std::size_t bar = answer->find('|');
  if (bar == std::string::npos) return Detected{};
  const std::string allowed = answer->substr(0, bar);
  std::string client = answer->substr(bar + 1);
  while (!client.empty() && (client.back() == '\n' || client.back() == '\r')) client.pop_back();
  // With any other value pixels would not get past tmux, so the result is symbols.
  if (allowed != "1" && allowed != "on" && allowed != "all") return Detected{};
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // These three describe tmux, and would lead the detection to tmux instead of the terminal
    // around it.
    if (text.starts_with("TERM=") || text.starts_with("TERM_PROGRAM=") ||
        text.starts_with("TMUX=")) {
      continue;
    }
    variables.emplace_back(text);
  }
  // The client's name takes the place of TERM; when it is empty, the list has no TERM at all.
  if (!client.empty()) variables.push_back("TERM=" + client);
  // The pointers are taken only once the list is complete, since adding a string could move the
  // others. They are good as long as `variables` is left alone.
  std::vector<char*> pointers;
  for (std::string& variable : variables) pointers.push_back(variable.data());
  pointers.push_back(nullptr);
  const GraphicsProtocol protocol = detect(api, pointers.data());
  // Symbols travel as ordinary cells, which tmux draws itself, so only pixels ask for wrapping.
  return Detected{protocol, protocol != GraphicsProtocol::Symbols};
}

// tmux hands a sequence to the terminal outside when it comes inside its own DCS, with every
// ESC doubled.
std::string tmux_wrap(std::string_view bytes) {
  std::string wrapped = "\x1bPtmux;";
  for (const char byte : bytes) {
    if (byte == '\x1b') wrapped += '\x1b';
    wrapped += byte;
  }
  wrapped += "\x1b\\";
  return wrapped;
}

template <class T, auto Free>
struct Freer {
  void operator()(T* pointer) const noexcept { Free(pointer); }
};

// A negative value means no colour and becomes the terminal's default. Others are packed as red,
// green, blue from the top: 0xFF8000 gives 255, 128, 0.
Color packed_color(gint value) {
  if (value < 0) return colors::kReset;
  const auto packed = static_cast<std::uint32_t>(value);
  return Color::rgb(static_cast<std::uint8_t>(packed >> 16), static_cast<std::uint8_t>(packed >> 8),
                    static_cast<std::uint8_t>(packed));
}

// kitty's graphics protocol takes a picture as it is and scales it into the cells named, on the
// terminal's side: a thumbnail goes out at its own size (no canvas of the cells times the cell
// size, which chafa scales and sends, several times the bytes), base64 in chunks of at most
// 4096 bytes, each chunk a sequence of its own so that tmux's passthrough carries it. Only one
// of columns and rows is named, the side the picture fills, so that kitty keeps its shape. q=2:
// no answer.
std::string kitty_picture(const RgbaPicture& picture, PrintSize size, bool width_bound,
                          bool tmux_passthrough) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr std::size_t kChunk = 4096;  // base64 bytes, a multiple of 4
  // Widened before the multiplication, so the product is not cut to 32 bits.
  const std::size_t length = std::size_t{picture.width} * picture.height * 4;
  std::string encoded;
  // Rounds up to whole groups: one pixel is 4 bytes, (4 + 2) / 3 * 4 = 8 characters.
  encoded.reserve((length + 2) / 3 * 4);
  const std::uint8_t* bytes = picture.pixels;
  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    // Three bytes make 24 bits, read out as four 6-bit indexes into the alphabet.
    const std::uint32_t triple =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    encoded += kAlphabet[(triple >> 18) & 63];
    encoded += kAlphabet[(triple >> 12) & 63];
    encoded += kAlphabet[(triple >> 6) & 63];
    encoded += kAlphabet[triple & 63];
  }
  // One or two bytes may be left. One gives two characters and "==", two give three characters and
  // "=", so the length stays a multiple of 4.
  if (i < length) {
    const bool two = i + 1 < length;
    const std::uint32_t triple =
        (std::uint32_t{bytes[i]} << 16) | (two ? std::uint32_t{bytes[i + 1]} << 8 : 0);
    encoded += kAlphabet[(triple >> 18) & 63];
    encoded += kAlphabet[(triple >> 12) & 63];
    encoded += two ? kAlphabet[(triple >> 6) & 63] : '=';
    encoded += '=';
  }
  std::string out;
  out.reserve(encoded.size() + encoded.size() / kChunk * 16 + 64);
  // A picture of 100 by 60 has 24000 bytes, 32000 characters, and goes out as seven full chunks
  // and one of 3328.
  for (std::size_t at = 0; at < encoded.size(); at += kChunk) {
    const bool last = at + kChunk >= encoded.size();
    std::string sequence = "\x1b_G";
    // Only the first chunk describes the picture; the following ones carry just the `m` key, which
    // is 1 while more is to come and 0 on the last.
    if (at == 0) {
      fmt::format_to(std::back_inserter(sequence), "a=T,f=32,s={},v={},{}={},q=2,", picture.width,
                     picture.height, width_bound ? 'c' : 'r',
                     width_bound ? size.columns : size.rows);
    }
    fmt::format_to(std::back_inserter(sequence), "m={};", last ? 0 : 1);
    // append() stops at the end of `encoded`, so the last chunk may be shorter.
    sequence.append(encoded, at, kChunk);
    sequence += "\x1b\\";
    out += tmux_passthrough ? tmux_wrap(sequence) : sequence;
  }
  return out;
}

ChafaPixelMode pixel_mode(GraphicsProtocol protocol) {
  switch (protocol) {
    case GraphicsProtocol::Kitty:
      return CHAFA_PIXEL_MODE_KITTY;
    case GraphicsProtocol::Iterm2:
      return CHAFA_PIXEL_MODE_ITERM2;
    case GraphicsProtocol::Sixel:
      return CHAFA_PIXEL_MODE_SIXELS;
    case GraphicsProtocol::Symbols:
      break;
  }
  return CHAFA_PIXEL_MODE_SYMBOLS;
}

}  // namespace

Result<ImagePrinter> ImagePrinter::for_terminal(const TerminalAnswer& answer) {
  // Even a forced protocol needs chafa, so a library that does not load is reported here, before
  // the first picture.
  const auto& api = chafa();
  if (!api) return tl::unexpected(api.error());
  const bool in_tmux = set("TMUX");
  if (const char* forced = std::getenv("PLIMO_GRAPHICS"); forced != nullptr) {
    // An unknown name is passed over without an error, and the detection below goes on as if none
    // were given.
    if (const auto protocol = protocol_named(forced)) {
      // tmux is not asked here whether it allows the passthrough; the forced choice stands.
      return ImagePrinter(*protocol, in_tmux && *protocol != GraphicsProtocol::Symbols);
    }
  }
  if (in_tmux) {
    // This runs the tmux program, and may hold the caller for up to two seconds.
    const Detected detected = detect_in_tmux(*api);
    return ImagePrinter(detected.protocol, detected.tmux_passthrough);
  }
  return ImagePrinter(choose_protocol(answer, detect(*api, environ)), false);
}

// Opening chafa at this point reports a missing library now and not at the first print().
Result<ImagePrinter> ImagePrinter::with_protocol(GraphicsProtocol protocol, bool tmux_passthrough) {
  if (const auto& api = chafa(); !api) return tl::unexpected(api.error());
  return ImagePrinter(protocol, tmux_passthrough);
}

// Empty for the other protocols, so print() can add it without a test. The sequence removes all
// pictures visible on the screen, so each new kitty picture replaces those before it.
std::string ImagePrinter::cleanup() const {
  if (protocol_ != GraphicsProtocol::Kitty) return {};
  const std::string remove = "\x1b_Ga=d,d=a\x1b\\";
  return tmux_passthrough_ ? tmux_wrap(remove) : remove;
}

Result<Printed> ImagePrinter::print(const RgbaPicture& picture, Position at, FitAxis axis,
                                    std::uint16_t cells, CellSize cell, Frame& frame) const {
  // Allocation failures and chafa's own exceptions end in an error, never in the caller.
  try {
    const auto& loaded = chafa();
    if (!loaded) return tl::unexpected(loaded.error());
    const Chafa& api = *loaded;
    // The last test keeps width * height * 4 within a signed 32-bit number, which the casts and
    // the row length given to chafa rely on. For a height of 1000 the widest picture is 536870
    // pixels.
    if (picture.pixels == nullptr || picture.width == 0 || picture.height == 0 ||
        picture.width > 0x7FFFFFFF / 4 / std::max<std::uint32_t>(picture.height, 1)) {
      return tl::unexpected(Error{"The picture has no pixels"});
    }
    // chafa draws pixel protocols on a canvas of the cells times the cell size: a cell size out of
    // belief (a caller's bad guess) is replaced by the usual one, so no picture takes more pixels
    // than its cells show at the largest believable cell.
    if (!believable_cell(PixelArea{cell.width, cell.height})) cell = CellSize{};
    PrintSize size = fit_cells(picture.width, picture.height, axis, cells, cell);
    // The cells must stay on the screen.
    const Rect screen = frame.area();
    // The subtraction is done in int, so a position past the edge gives 0 and not a huge number.
    // On a screen 80 columns wide, 40 columns starting at 70 are cut to 10.
    size.columns =
        static_cast<std::uint16_t>(std::min<int>(size.columns, std::max(0, screen.right() - at.x)));
    size.rows =
        static_cast<std::uint16_t>(std::min<int>(size.rows, std::max(0, screen.bottom() - at.y)));
    // Nothing would be visible. This is a success of size 0 by 0, and the frame is left untouched,
    // earlier pictures included.
    if (size.columns == 0 || size.rows == 0) return Printed{PrintSize{}, false};

    // A picture no larger than its cells' pixels goes to kitty as it is; a larger one is scaled
    // down by chafa first, so that no more bytes than the cells can show are sent.
    const std::uint64_t cells_width = std::uint64_t{size.columns} * cell.width;
    const std::uint64_t cells_height = std::uint64_t{size.rows} * cell.height;
    // Pixel counts are compared, not sides: 40 by 10 cells of 10 by 22 hold 88000 pixels, so a 400
    // by 220 picture just passes and goes out unscaled.
    if (protocol_ == GraphicsProtocol::Kitty &&
        std::uint64_t{picture.width} * picture.height <= cells_width * cells_height) {
      // The side the picture fills: its width when it is the wider in proportion.
      const bool width_bound = std::uint64_t{picture.width} * cells_height >=
                               std::uint64_t{picture.height} * cells_width;
      std::string& out = frame.direct_output;
      // The removal must come first, since after the new picture it would take that one away as
      // well.
      out += cleanup();
      // The terminal counts rows and columns from 1, row first, while `at` counts from 0.
      fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", at.y + 1, at.x + 1);
      out += kitty_picture(picture, size, width_bound, tmux_passthrough_);
      return Printed{size, true};
    }

    // The smart pointers release chafa's objects on each way out, the error returns and exceptions
    // included.
    std::unique_ptr<ChafaSymbolMap, void (*)(ChafaSymbolMap*)> symbols(api.symbol_map_new(),
                                                                       api.symbol_map_unref);
    std::unique_ptr<ChafaCanvasConfig, void (*)(ChafaCanvasConfig*)> config(api.config_new(),
                                                                            api.config_unref);
    api.config_set_geometry(config.get(), size.columns, size.rows);
    api.config_set_cell_geometry(config.get(), cell.width, cell.height);
    api.config_set_canvas_mode(config.get(), CHAFA_CANVAS_MODE_TRUECOLOR);
    api.config_set_pixel_mode(config.get(), pixel_mode(protocol_));
    // Only half blocks and the space may be used as characters. The map and the other settings
    // must be in the configuration before the canvas is made from it.
    api.symbol_map_add_by_tags(symbols.get(), static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_VHALF |
                                                                           CHAFA_SYMBOL_TAG_SPACE));
    api.config_set_symbol_map(config.get(), symbols.get());
    std::unique_ptr<ChafaCanvas, void (*)(ChafaCanvas*)> canvas(api.canvas_new(config.get()),
                                                                api.canvas_unref);
    if (!canvas) return tl::unexpected(Error{"chafa could not make a canvas"});
    // The rows have no padding, so one row is width * 4 bytes. chafa scales the picture to the
    // canvas here.
    api.canvas_draw_all_pixels(canvas.get(), CHAFA_PIXEL_RGBA8_UNASSOCIATED, picture.pixels,
                               static_cast<gint>(picture.width), static_cast<gint>(picture.height),
                               static_cast<gint>(picture.width * 4));

    if (protocol_ == GraphicsProtocol::Symbols) {
      std::string symbol;
      for (std::uint16_t row = 0; row < size.rows; ++row) {
        for (std::uint16_t column = 0; column < size.columns; ++column) {
          // Starts as "no colour", the value packed_color() turns into the default.
          gint fg = -1;
          gint bg = -1;
          api.canvas_get_colors_at(canvas.get(), column, row, &fg, &bg);
          char32_t c = api.canvas_get_char_at(canvas.get(), column, row);
          // Each cell must hold exactly one printable column, or the rest of the row would shift;
          // anything else becomes a space.
          if (c == 0 || is_unsafe(c) || char_width(c) != 1) c = U' ';
          symbol.clear();
          append_utf8(symbol, c);
          // Buffer::at() does not check its bounds; the clipping of `size` above keeps these
          // positions on the screen.
          Cell& target = frame.buffer.at(static_cast<std::uint16_t>(at.x + column),
                                         static_cast<std::uint16_t>(at.y + row));
          target.symbol = symbol;
          target.fg = packed_color(fg);
          target.bg = packed_color(bg);
          // Attributes such as bold left from earlier text would alter the picture. Clearing
          // `skip` below lets the flush write cells that a direct picture had held.
          target.modifier = Modifier::None;
          target.skip = false;
        }
      }
      return Printed{size, false};
    }

    // The fallback description knows every graphics protocol; detection already chose one.
    std::unique_ptr<ChafaTermInfo, void (*)(ChafaTermInfo*)> info(
        api.term_db_get_fallback_info(api.term_db_get_default()), api.term_info_unref);
    GString* printed = api.canvas_print(canvas.get(), info.get());
    if (printed == nullptr) return tl::unexpected(Error{"chafa printed nothing"});
    // Copied by length, and before the release on the next line, which frees the characters along
    // with the GString.
    const std::string bytes(printed->str, printed->len);
    api.string_free(printed, TRUE);
    std::string& out = frame.direct_output;
    out += cleanup();
    fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", at.y + 1, at.x + 1);
    // Only the picture's bytes are wrapped. The cursor move stays outside, for tmux itself to act
    // on.
    out += tmux_passthrough_ ? tmux_wrap(bytes) : bytes;
    // The cells under the picture are not marked here; the size and the flag tell the caller which
    // ones were covered.
    return Printed{size, true};
  } catch (const std::bad_alloc&) {
    // This handler must stand before the next one, which would also catch bad_alloc, a kind of
    // std::exception.
    return tl::unexpected(Error{"Out of memory while printing a picture"});
  } catch (const std::exception& error) {
    return tl::unexpected(Error{error.what()});
  }
}

}  // namespace term
