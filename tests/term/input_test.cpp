/*
 * Checks how InputDecoder turns terminal bytes into events for keys, pastes, focus, mouse and
 * terminal answers. feed() appends the events that are complete and keeps an unfinished sequence
 * for the next call; flush() plays the escape time-out and settles what is still open, such as a
 * lone ESC; end_paste() closes a paste whose end marker does not come. One table fixes the meaning
 * of the byte sequences, and the later tests feed bytes in pieces to show that the split makes no
 * difference.
 */
#include "input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace term {
namespace {

constexpr auto kNone = KeyModifiers::None;
constexpr auto kShift = KeyModifiers::Shift;
constexpr auto kAlt = KeyModifiers::Alt;
constexpr auto kCtrl = KeyModifiers::Control;

KeyEvent key(KeyCode code, KeyModifiers modifiers = kNone,
             KeyEventKind kind = KeyEventKind::Press) {
  KeyEvent event;
  event.code = code;
  event.modifiers = modifiers;
  event.kind = kind;
  return event;
}

// Modifiers are not derived from the character: a typed X is expected as ch('X', kShift), so a
// table entry must name Shift itself.
KeyEvent ch(char32_t c, KeyModifiers modifiers = kNone, KeyEventKind kind = KeyEventKind::Press) {
  KeyEvent event = key(KeyCode::Char, modifiers, kind);
  event.character = c;
  return event;
}

KeyEvent fn(std::uint8_t number, KeyModifiers modifiers = kNone) {
  KeyEvent event = key(KeyCode::Function, modifiers);
  event.function = number;
  return event;
}

// Uses a new decoder each time, so no bytes carry over from another case. Without the flush, input
// ending in a bare ESC would give no event, since more of a sequence could follow.
std::vector<Event> decode(std::string_view bytes) {
  InputDecoder decoder;
  std::vector<Event> events;
  decoder.feed(bytes, events);
  decoder.flush(events);
  return events;
}

// Bytes given as a plain literal end at the first NUL, so a case that contains one needs a
// std::string with an explicit length.
struct Case {
  const char* name;
  std::string bytes;
  std::vector<Event> expected;
};

// An unknown sequence is dropped whole, but a control byte that breaks one off still counts as a
// key: ESC [ 1 ; and then 0x03 gives just Ctrl+C. In the same way a bad UTF-8 start does not
// swallow its neighbour: 0xc3 before a parenthesis gives U+FFFD and the parenthesis.
TEST(InputDecoder, TranslatesByteSequencesToEvents) {
  // The modifier parameter is 1 plus Shift 1, Alt 2 and Ctrl 4, so 5 is Ctrl, 4 is Shift with Alt
  // and 7 is Ctrl with Alt. After a colon, 2 means repeat and 3 release, as in 97;1:3u for a
  // released a. Plain control bytes are letters minus 0x60: 0x08 is Ctrl+H, while 0x7f is
  // Backspace.
  const Case cases[] = {
      {"plain letters and UTF-8", "aé日", {ch('a'), ch(U'é'), ch(U'日')}},
      {"upper case reports Shift", "X", {ch('X', kShift)}},
      {"enter, tab, backspace",
       "\r\t\x7f",
       {key(KeyCode::Enter), key(KeyCode::Tab), key(KeyCode::Backspace)}},
      {"control letters",
       "\x03\x11\x08\x0f\x13",
       {ch('c', kCtrl), ch('q', kCtrl), ch('h', kCtrl), ch('o', kCtrl), ch('s', kCtrl)}},
      {"lone escape after the time-out", "\x1b", {key(KeyCode::Esc)}},
      {"alt with a letter", "\x1bx", {ch('x', kAlt)}},
      {"alt with an upper-case letter", "\x1bX", {ch('X', kAlt | kShift)}},
      {"alt with a multi-byte character", "\x1b\xc3\xa9", {ch(U'é', kAlt)}},
      {"escape then escape", "\x1b\x1b", {key(KeyCode::Esc), key(KeyCode::Esc)}},
      {"alt with [ after the time-out", "\x1b[", {ch('[', kAlt)}},
      {"arrows",
       "\x1b[A\x1b[B\x1b[C\x1b[D",
       {key(KeyCode::Up), key(KeyCode::Down), key(KeyCode::Right), key(KeyCode::Left)}},
      {"application-mode arrows", "\x1bOA\x1bOD", {key(KeyCode::Up), key(KeyCode::Left)}},
      {"ctrl+arrows",
       "\x1b[1;5C\x1b[1;5D\x1b[1;5A",
       {key(KeyCode::Right, kCtrl), key(KeyCode::Left, kCtrl), key(KeyCode::Up, kCtrl)}},
      {"shift+alt+arrow", "\x1b[1;4B", {key(KeyCode::Down, kShift | kAlt)}},
      {"home and end, both forms",
       "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH",
       {key(KeyCode::Home), key(KeyCode::End), key(KeyCode::Home), key(KeyCode::End),
        key(KeyCode::Home)}},
      {"editing keys",
       "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
       {key(KeyCode::Insert), key(KeyCode::Delete), key(KeyCode::PageUp), key(KeyCode::PageDown)}},
      {"ctrl+delete", "\x1b[3;5~", {key(KeyCode::Delete, kCtrl)}},
      {"shift+tab", "\x1b[Z", {key(KeyCode::BackTab, kShift)}},
      {"function keys", "\x1bOP\x1b[15~\x1b[24~\x1b[1;2P", {fn(1), fn(5), fn(12), fn(1, kShift)}},
      {"kitty ctrl+c", "\x1b[99;5u", {ch('c', kCtrl)}},
      {"kitty ctrl+shift+c", "\x1b[99;6u", {ch('C', kCtrl | kShift)}},
      {"kitty shifted key given", "\x1b[49:33;2u", {ch('!', kShift)}},
      {"kitty release and repeat",
       "\x1b[97;1:3u\x1b[97;1:2u",
       {ch('a', kNone, KeyEventKind::Release), ch('a', kNone, KeyEventKind::Repeat)}},
      {"kitty release of ctrl+right",
       "\x1b[1;5:3C",
       {key(KeyCode::Right, kCtrl, KeyEventKind::Release)}},
      {"kitty release of delete",
       "\x1b[3;1:3~",
       {key(KeyCode::Delete, kNone, KeyEventKind::Release)}},
      {"kitty escape, enter, tab, backspace",
       "\x1b[27u\x1b[13u\x1b[9u\x1b[127u",
       {key(KeyCode::Esc), key(KeyCode::Enter), key(KeyCode::Tab), key(KeyCode::Backspace)}},
      {"kitty shift+tab", "\x1b[9;2u", {key(KeyCode::BackTab, kShift)}},
      {"kitty ctrl+alt letter", "\x1b[120;7u", {ch('x', kCtrl | kAlt)}},
      {"kitty modifier key alone", "\x1b[57441;2u", {key(KeyCode::Other, kShift)}},
      {"kitty control code as a key", "\x1b[155u", {key(KeyCode::Other)}},
      {"bracketed paste is one event",
       "\x1b[200~rm -rf \x1b[A\r\x1b[201~x",
       {PasteEvent{"rm -rf \x1b[A\r"}, ch('x')}},
      {"focus reports", "\x1b[I\x1b[O", {FocusEvent{true}, FocusEvent{false}}},
      {"mouse reports", "\x1b[<0;10;5M\x1b[M !!", {MouseEvent{}, MouseEvent{}}},
      {"keyboard protocol answer",
       "\x1b[?1u\x1b[?62;22c",
       {KeyboardFlagsEvent{1}, DeviceAttributesEvent{}}},
      {"late answers to the terminal probe are no keys",
       "\x1b_Gi=31;OK\x1b\\\x1b[6;18;9t\x1b[4;396;639tq",
       {ch('q')}},
      {"a graphics answer broken off by a key", "\x1b_Gi=31;O\x03", {ch('c', kCtrl)}},
      {"alt with _ after the time-out", "\x1b_", {ch('_', kAlt)}},
      {"unknown sequences are dropped", "\x1b[99Xa\x1b[>1;2mb", {ch('a'), ch('b')}},
      {"a sequence broken off by a control byte", "\x1b[1;\x03", {ch('c', kCtrl)}},
      {"malformed UTF-8", "\xff\xc3(", {ch(U'\uFFFD'), ch(U'\uFFFD'), ch('(')}},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(decode(test.bytes), test.expected) << test.name;
  }
}

TEST(InputDecoder, WaitsForTheRestOfASequence) {
  InputDecoder decoder;
  std::vector<Event> events;
  // One byte at a time, the six bytes of the arrow sequence must give one event and the three of
  // the character another. No flush is called, so both have to come out on their last byte.
  for (const char byte : std::string_view("\x1b[1;5C\xe6\x97\xa5")) {
    decoder.feed(std::string_view(&byte, 1), events);
  }
  EXPECT_EQ(events, (std::vector<Event>{key(KeyCode::Right, kCtrl), ch(U'日')}));
  EXPECT_FALSE(decoder.pending());
}

TEST(InputDecoder, AnUnfinishedPasteOutlastsTheEscapeTimeOut) {
  InputDecoder decoder;
  std::vector<Event> events;
  decoder.feed("\x1b[200~abc", events);
  EXPECT_TRUE(decoder.in_paste());
  // The time-out that settles a lone ESC must not cut a paste in two: the text stays in the
  // decoder until the end marker arrives.
  decoder.flush(events);
  EXPECT_TRUE(events.empty());
  decoder.feed("\x1b[201~", events);
  EXPECT_EQ(events, (std::vector<Event>{PasteEvent{"abc"}}));
}

// A start marker that no end follows: the reader's silence ends the paste, and keys are keys
// again.
TEST(InputDecoder, SilenceEndsAPaste) {
  InputDecoder decoder;
  std::vector<Event> events;
  // The last four bytes could be the start of an end marker. When the paste is ended from outside,
  // they turn out to be pasted text and must come back with it.
  decoder.feed("\x1b[200~abc\x1b[20", events);
  decoder.end_paste(events);
  EXPECT_FALSE(decoder.pending());
  decoder.feed("\x11", events);
  EXPECT_EQ(events, (std::vector<Event>{PasteEvent{"abc\x1b[20"}, ch('q', kCtrl)}));
  events.clear();
  decoder.feed("\x1b[200~", events);
  // A paste that was opened but got no text ends without an event.
  decoder.end_paste(events);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(decoder.pending());
}

// A paste longer than kMaxPaste comes in pieces, cut before a character, and no pasted byte
// becomes a key.
TEST(InputDecoder, ALongPasteComesInPieces) {
  const std::string piece(kMaxPaste, 'x');
  const std::string e_acute = "\xc3\xa9";
  // One byte short of the limit, so the two bytes of the next character would straddle it. The
  // first piece must then stop at kMaxPaste - 1 bytes, and the character opens the second whole.
  const std::string before_e_acute(kMaxPaste - 1, 'x');
  // In the first case the q before the end marker is pasted text and goes into a second piece; the
  // q after it is a key.
  const Case cases[] = {
      {"one byte too long",
       "\x1b[200~" + piece + "q\x1b[201~q",
       {PasteEvent{piece}, PasteEvent{"q"}, ch('q')}},
      {"as long as can be", "\x1b[200~" + piece + "\x1b[201~", {PasteEvent{piece}}},
      {"a character across the limit",
       "\x1b[200~" + before_e_acute + e_acute + "\x1b[201~",
       {PasteEvent{before_e_acute}, PasteEvent{e_acute}}},
      {"unended, taken as ended by silence",
       "\x1b[200~" + piece + piece + "q",
       {PasteEvent{piece}, PasteEvent{piece}, PasteEvent{"q"}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Whole, and in the pieces the reader reads.
    for (const std::size_t read : {test.bytes.size(), std::size_t{4096}, std::size_t{4093}}) {
      InputDecoder decoder;
      std::vector<Event> events;
      for (std::size_t at = 0; at < test.bytes.size(); at += read) {
        decoder.feed(std::string_view(test.bytes).substr(at, read), events);
      }
      // Needed for the unended case; where the end marker was already seen it must add nothing.
      decoder.end_paste(events);
      EXPECT_EQ(events, test.expected) << read;
    }
  }
}

// The bytes of a terminal arrive in pieces of any size: each string gives the same events fed
// whole, cut in two at any place, and fed in pieces of each size up to 17 bytes.
TEST(InputDecoder, TheSameBytesGiveTheSameEventsHoweverTheyAreSplit) {
  const std::string long_parameters(300, '0');
  const std::string long_string(300, 'a');
  // The two runs cut from long_parameters make sequences of 2 + 253 + 1 = 256 and 257 bytes, one
  // byte apart, so a length limit that depends on how the bytes arrive would show up.
  const std::string strings[] = {
      "a\xc3\xa9\xe6\x97\xa5\x1b[1;5C\x1bOP\x1b[15~\x1b\x1bx",
      "\x1b[97;1:3u\x1b[57441;2u\x1b[?1u\x1b[?62;22c\x1b[<0;10;5M\x1b[M !!\x1b[I",
      "\x1b[200~rm -rf \x1b[A\r\x1b[201~x\x1b[200~\x1b[201~y",
      "\x1b_Gi=31;OK\x1b\\\x1b[6;18;9tq\x1b_Gi=31;O\x03",
      // Past the longest sequence, before and after its end.
      "\x1b[" + long_parameters + "A",
      "\x1b[" + long_parameters.substr(0, 253) + "A\x1b[" + long_parameters.substr(0, 254) + "B",
      "\x1b_G" + long_string + "\x1b\\q",
      "\x1b[1;\x03\xff\xc3(",
  };
  for (const std::string_view bytes : strings) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    // The expected value is the decoder's own answer to the unsplit string. This test therefore
    // proves only that splits agree; what the events should be is fixed by the table test above.
    const std::vector<Event> whole = decode(bytes);
    // Flushes once, after the last piece. A flush between pieces would stand for a time-out and
    // turn an ESC at the end of a piece into the Esc key.
    const auto fed = [](const std::vector<std::string_view>& pieces) {
      InputDecoder decoder;
      std::vector<Event> events;
      for (const std::string_view piece : pieces) decoder.feed(piece, events);
      decoder.flush(events);
      return events;
    };
    // Both parts hold at least one byte, and the cut also falls inside multi-byte characters,
    // parameters and end markers.
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
      EXPECT_EQ(fed({bytes.substr(0, cut), bytes.substr(cut)}), whole) << "cut at " << cut;
    }
    for (std::size_t size = 1; size <= 17; ++size) {
      std::vector<std::string_view> pieces;
      // substr shortens the last piece to what is left, so the size need not divide the length.
      for (std::size_t at = 0; at < bytes.size(); at += size) {
        pieces.push_back(bytes.substr(at, size));
      }
      EXPECT_EQ(fed(pieces), whole) << "pieces of " << size;
    }
  }
}

}  // namespace
}  // namespace term
