/*
 * Turns terminal bytes and window-size signals into one queue of events. The signal handler only
 * writes a byte to a pipe, so poll() wakes for a resize just as it does for input. The two public
 * reads loop on wait_and_decode until the queue holds something, and that one step picks the time
 * limit, drains the pipe and feeds the decoder. The pipe and the saved signal action are shared by
 * the whole process, which is why two readers cannot coexist.
 */
#include "reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <vector>

namespace term {
namespace {

// SIGWINCH reaches the event loop through a pipe, which poll() waits on beside the input.
int resize_pipe[2] = {-1, -1};

struct sigaction previous_winch {};

// Runs in signal context, so it calls only write(), which is async-signal-safe, and puts errno
// back for the code it interrupted. A full pipe loses nothing: the bytes already in it will wake
// poll().
void on_resize(int) {
  const int saved_errno = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(resize_pipe[1], &byte, 1);
  errno = saved_errno;
}

}  // namespace

EventReader::EventReader(int input_fd, std::chrono::milliseconds escape_timeout,
                         std::chrono::milliseconds paste_timeout)
    : fd_(input_fd), escape_timeout_(escape_timeout), paste_timeout_(paste_timeout) {
  // Non-blocking at both ends: the handler must never stall, and the drain loop ends when the pipe
  // is empty. Without a pipe the reader still works but reports no resizes.
  if (pipe2(resize_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    resize_pipe[0] = resize_pipe[1] = -1;
    return;
  }

  struct sigaction action {};

  sigemptyset(&action.sa_mask);
  action.sa_handler = on_resize;
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, &previous_winch);
}

EventReader::~EventReader() {
  // A negative descriptor means no handler was installed. Otherwise the old action returns first,
  // so no signal writes to a closed pipe.
  if (resize_pipe[0] < 0) return;
  sigaction(SIGWINCH, &previous_winch, nullptr);
  ::close(resize_pipe[0]);
  ::close(resize_pipe[1]);
  resize_pipe[0] = resize_pipe[1] = -1;
}

Result<bool> EventReader::wait_and_decode(int timeout) {
  std::vector<Event> decoded;
  std::array<pollfd, 2> fds{pollfd{fd_, POLLIN, 0}, pollfd{resize_pipe[0], POLLIN, 0}};
  // An unfinished escape sequence waits for the escape time-out. An unfinished paste waits for
  // its silence to last, or for the caller's limit when that comes first.
  const bool pasting = decoder_.in_paste();
  const bool waiting = decoder_.pending() && !pasting;
  int limit = waiting ? static_cast<int>(escape_timeout_.count()) : timeout;
  if (pasting) {
    // Rounded up, so that 0.4 ms left waits 1 ms instead of waking before the deadline.
    const auto silence_left = std::chrono::ceil<std::chrono::milliseconds>(
        paste_deadline_ - std::chrono::steady_clock::now());
    const int left = static_cast<int>(std::max<std::int64_t>(silence_left.count(), 0));
    if (timeout < 0 || left < timeout) limit = left;
  }
  const nfds_t count = resize_pipe[0] >= 0 ? 2 : 1;
  const int ready = poll(fds.data(), count, limit);
  if (ready < 0) {
    // SIGWINCH itself can interrupt poll(); the caller's next round finds its byte in the pipe.
    if (errno == EINTR) return false;
    return tl::unexpected(system_error("Cannot wait for terminal input", errno));
  }
  if (ready == 0) {
    if (pasting && std::chrono::steady_clock::now() >= paste_deadline_) {
      decoder_.end_paste(decoded);
    } else if (waiting) {
      decoder_.flush(decoded);
    } else {
      return true;
    }
  }
  if (count == 2 && (fds[1].revents & POLLIN) != 0) {
    std::array<char, 64> drain{};
    // Several resizes since the last wait become one event.
    while (::read(resize_pipe[0], drain.data(), drain.size()) > 0) {
    }
    decoded.emplace_back(ResizeEvent{});
  }
  if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    std::array<char, 4096> bytes{};
    const ssize_t got = ::read(fd_, bytes.data(), bytes.size());
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) return false;
      return tl::unexpected(system_error("Cannot read terminal input", errno));
    }
    if (got == 0) return tl::unexpected(Error{"The terminal input has ended"});
    decoder_.feed(std::string_view(bytes.data(), static_cast<std::size_t>(got)), decoded);
    if (decoder_.in_paste()) paste_deadline_ = std::chrono::steady_clock::now() + paste_timeout_;
  }
  queue_.insert(queue_.end(), decoded.begin(), decoded.end());
  return false;
}

Result<Event> EventReader::read() {
  while (queue_.empty()) {
    if (auto waited = wait_and_decode(-1); !waited) return tl::unexpected(waited.error());
  }
  Event event = std::move(queue_.front());
  queue_.pop_front();
  return event;
}

Result<std::optional<Event>> EventReader::read_within(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (queue_.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Clamped at 0, because a negative limit would make poll() wait forever.
    auto waited = wait_and_decode(static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (!waited) return tl::unexpected(waited.error());
    if (*waited && queue_.empty()) return std::optional<Event>();
  }
  Event event = std::move(queue_.front());
  queue_.pop_front();
  return std::optional<Event>(std::move(event));
}

}  // namespace term
