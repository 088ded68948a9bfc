#pragma once

#include <chrono>
#include <deque>
#include <optional>

#include "error.hpp"
#include "input.hpp"

namespace term {

// Reads terminal events from an input descriptor, blocking until one arrives: keys and the
// rest decoded from the bytes, and a resize event whenever the window changes size (SIGWINCH).
// A lone ESC is the Esc key after `escape_timeout`; a paste whose end marker has not come after
// `paste_timeout` of silence is what came of it. One reader exists at a time.
class EventReader {
 public:
  explicit EventReader(int input_fd,
                       std::chrono::milliseconds escape_timeout = std::chrono::milliseconds(50),
                       std::chrono::milliseconds paste_timeout = std::chrono::seconds(1));
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;
  ~EventReader();

  // The next event; fails when the input cannot be read or has ended.
  [[nodiscard]] Result<Event> read();

  // The next event if one comes within `limit`, else none; for a program that has something of
  // its own to show meanwhile.
  [[nodiscard]] Result<std::optional<Event>> read_within(std::chrono::milliseconds limit);

 private:
  int fd_;
  std::chrono::milliseconds escape_timeout_;
  std::chrono::milliseconds paste_timeout_;
  // When an unfinished paste is taken as ended, unless more of it comes.
  std::chrono::steady_clock::time_point paste_deadline_;
  InputDecoder decoder_;
  std::deque<Event> queue_;

  // Waits up to `timeout` milliseconds (-1: no limit) for input or a resize and queues what
  // comes; answers whether the wait ran out with nothing new.
  [[nodiscard]] Result<bool> wait_and_decode(int timeout);
};

}  // namespace term
