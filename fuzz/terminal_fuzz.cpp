// The terminal input decoder on a byte stream. The first byte sets the size of the pieces the
// rest arrives in; whatever the pieces, the events must be those of the stream fed whole.
// The same bytes go to the reader of the terminal's answers to the start-up probe: what the
// answers that came first said, more bytes after them do not take back.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "input.hpp"
#include "probe.hpp"

namespace {

std::string describe(const std::vector<term::Event>& events) {
  std::ostringstream out;
  for (const term::Event& event : events) out << event << '\n';
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 16 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  term::InputDecoder whole;
  std::vector<term::Event> whole_events;
  whole.feed(bytes, whole_events);

  term::InputDecoder pieces;
  std::vector<term::Event> piece_events;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    pieces.feed(bytes.substr(at, piece), piece_events);
  }
  if (whole.in_paste() != pieces.in_paste()) __builtin_trap();

  // The reader's time-outs end what waits: the escape time-out an unfinished sequence, silence
  // an unfinished paste.
  const auto time_out = [](term::InputDecoder& decoder, std::vector<term::Event>& events) {
    if (decoder.in_paste()) {
      decoder.end_paste(events);
    } else {
      decoder.flush(events);
    }
  };
  time_out(whole, whole_events);
  time_out(pieces, piece_events);
  if (describe(whole_events) != describe(piece_events)) __builtin_trap();

  const term::TerminalAnswer answer = term::parse_terminal_answer(bytes);
  const term::TerminalAnswer first = term::parse_terminal_answer(bytes.substr(0, bytes.size() / 2));
  const auto kept = [](bool before, bool after) { return !before || after; };
  if (!kept(first.device_attributes, answer.device_attributes) ||
      !kept(first.kitty_graphics, answer.kitty_graphics) || !kept(first.sixel, answer.sixel) ||
      !kept(first.keyboard_flags.has_value(), answer.keyboard_flags.has_value()) ||
      !kept(first.cell.has_value(), answer.cell.has_value()) ||
      !kept(first.text_area.has_value(), answer.text_area.has_value()) ||
      !kept(first.background.has_value(), answer.background.has_value())) {
    __builtin_trap();
  }
  return 0;
}
