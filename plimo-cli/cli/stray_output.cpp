#include "cli/stray_output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "platform/log.hpp"
#include "terminal.hpp"

namespace plimo::cli {
namespace {

// The terminal's own descriptor while standard error is diverted, for the crash handler.
std::atomic<int> diverted_terminal{-1};

// Logs what arrives on the pipe, a line at a time, until it is told to stop and nothing is left
// to read. (A program started from the browser may hold the pipe open long after.)
void forward(int pipe, const std::atomic<bool>& stop) {
  auto& log = log::get("libraries");
  std::string pending;
  char buffer[4096];
  while (true) {
    pollfd watched{pipe, POLLIN, 0};
    const int ready = ::poll(&watched, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      if (stop.load()) break;
      continue;
    }
    const ssize_t count = ::read(pipe, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(count));
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      if (end > 0) log.debug("{}", log::escaped(pending.substr(0, end)));
      pending.erase(0, end + 1);
    }
    // A library that never ends its line is still heard, in pieces.
    if (pending.size() > 4096) {
      log.debug("{}", log::escaped(pending));
      pending.clear();
    }
  }
  if (!pending.empty()) log.debug("{}", log::escaped(pending));
}

}  // namespace

struct StrayOutput::Reader {
  std::atomic<bool> stop{false};
  std::thread thread;
};

StrayOutput::StrayOutput() : terminal_(STDERR_FILENO) {
  if (!term::is_terminal(STDERR_FILENO)) return;
  const int terminal = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (terminal < 0) return;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    ::close(terminal);
    return;
  }
  try {
    reader_ = new Reader;
    reader_->thread = std::thread(forward, ends[0], std::cref(reader_->stop));
  } catch (...) {
    delete reader_;
    reader_ = nullptr;
    ::close(ends[0]);
    ::close(ends[1]);
    ::close(terminal);
    return;
  }
  pipe_ = ends[0];
  diverted_terminal.store(terminal);
  ::dup2(ends[1], STDERR_FILENO);
  ::close(ends[1]);
  terminal_ = terminal;
}

StrayOutput::~StrayOutput() {
  if (reader_ == nullptr) return;
  // Standard error was the pipe's last writer: the reader sees its end once it is given back.
  std::fflush(stderr);
  ::dup2(terminal_, STDERR_FILENO);
  diverted_terminal.store(-1);
  reader_->stop.store(true);
  reader_->thread.join();
  delete reader_;
  ::close(pipe_);
  ::close(terminal_);
}

void restore_terminal_output() noexcept {
  const int terminal = diverted_terminal.load();
  if (terminal >= 0) ::dup2(terminal, STDERR_FILENO);
}

}  // namespace plimo::cli
