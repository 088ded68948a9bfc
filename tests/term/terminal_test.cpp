#include "terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "reader.hpp"

namespace term {
namespace {

// A pseudo-terminal: the program's side (the slave) and what the terminal receives (master).
struct Pty {
  int master = -1;
  int slave = -1;

  Pty() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) master = slave = -1;
  }

  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }

  // Everything the program wrote so far.
  [[nodiscard]] std::string output() const {
    std::string text;
    char bytes[4096];
    while (true) {
      pollfd fd{master, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) break;
      const ssize_t got = read(master, bytes, sizeof bytes);
      if (got <= 0) break;
      text.append(bytes, static_cast<std::size_t>(got));
    }
    return text;
  }

  [[nodiscard]] bool raw() const {
    termios mode{};
    tcgetattr(slave, &mode);
    return (mode.c_lflag & (ICANON | ECHO)) == 0;
  }
};

TEST(TerminalGuard, EntersAndGivesTheTerminalBack) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  {
    auto guard = TerminalGuard::enter(pty.slave, pty.slave, KeyboardProtocol::Legacy);
    ASSERT_TRUE(guard) << guard.error().message;
    EXPECT_TRUE(pty.raw());
    const std::string entered = pty.output();
    EXPECT_NE(entered.find("\x1b[?1049h"), std::string::npos);
    EXPECT_NE(entered.find("\x1b[?25l"), std::string::npos);
    // Only one owner at a time.
    EXPECT_FALSE(TerminalGuard::enter(pty.slave, pty.slave, KeyboardProtocol::Legacy));
  }
  EXPECT_FALSE(pty.raw());
  const std::string left = pty.output();
  EXPECT_LT(left.find("\x1b[?1049l"), left.find("\x1b[?25h"));
}

TEST(TerminalGuard, PushesAndPopsTheKittyProtocolWhenTheTerminalAnswers) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  // The terminal's answers are waiting before the query is even read.
  const std::string answers = "\x1b[?0u\x1b[?62c";
  ASSERT_EQ(write(pty.master, answers.data(), answers.size()),
            static_cast<ssize_t>(answers.size()));
  auto guard = TerminalGuard::enter(pty.slave, pty.slave);
  ASSERT_TRUE(guard);
  EXPECT_TRUE((*guard)->keyboard_enhanced());
  EXPECT_NE(pty.output().find("\x1b[>3u"), std::string::npos);
  ASSERT_TRUE((*guard)->restore());
  EXPECT_NE(pty.output().find("\x1b[<u"), std::string::npos);
}

// Names the terminal and the signal of the killed child, when this program runs as that child.
constexpr const char* kKilledChild = "PLIMO_TEST_KILLED_CHILD";

TEST(TerminalGuard, GivesTheTerminalBackWhenKilled) {
  if (const char* child = std::getenv(kKilledChild)) {
    int terminal = -1;
    int signal = 0;
    if (std::sscanf(child, "%d %d", &terminal, &signal) != 2) _exit(2);
    auto guard = TerminalGuard::enter(terminal, terminal, KeyboardProtocol::Legacy);
    if (!guard) _exit(3);
    std::raise(signal);
    _exit(4);
  }
  // SIGTRAP: GLib's end on a failed allocation.
  for (const int signal : {SIGTERM, SIGSEGV, SIGABRT, SIGTRAP}) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    // The child is this program started anew, running only this test as the child. A child that
    // is only forked inherits none of the threads, but when the parent had some (chafa's, once a
    // picture was printed) ThreadSanitizer turns its interceptors off in the child, and then
    // holds a signal the child raises without ever handling it.
    const std::string setting =
        std::string(kKilledChild) + "=" + std::to_string(pty.slave) + " " + std::to_string(signal);
    std::vector<char*> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      environment.push_back(*variable);
    }
    environment.push_back(const_cast<char*>(setting.c_str()));
    environment.push_back(nullptr);
    const char* filter = "--gtest_filter=TerminalGuard.GivesTheTerminalBackWhenKilled";
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(null, STDOUT_FILENO);
      char* const arguments[] = {const_cast<char*>("terminal_test"), const_cast<char*>(filter),
                                 nullptr};
      execve("/proc/self/exe", arguments, environment.data());
      _exit(5);
    }
    close(null);
    int status = 0;
    const std::string written = pty.output();
    waitpid(child, &status, 0);
    // A fatal signal goes on to the handler that was there before (the crash reporter, or the
    // sanitizer's), which may end the process its own way.
    if (signal == SIGTERM) {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), signal);
    }
    EXPECT_FALSE(pty.raw()) << signal;
    const std::string all = written + pty.output();
    EXPECT_NE(all.find("\x1b[?1049l"), std::string::npos) << signal;
  }
}

TEST(EventReader, DecodesInputAndTimesOutALoneEscape) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EventReader reader(fds[0], std::chrono::milliseconds(20));
  const std::string bytes = "a\x1b";
  ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), 2);
  auto first = reader.read();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<KeyEvent>(*first).character, U'a');
  auto second = reader.read();
  ASSERT_TRUE(second);
  EXPECT_EQ(std::get<KeyEvent>(*second).code, KeyCode::Esc);
  close(fds[1]);
  EXPECT_FALSE(reader.read());  // the input ended
  close(fds[0]);
}

// A paste start that no end follows, then Ctrl+Q: the paste ends when the input falls silent,
// and the key after it quits again.
TEST(EventReader, SilenceEndsAPaste) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EventReader reader(fds[0], std::chrono::milliseconds(20), std::chrono::milliseconds(20));
  const std::string paste = "\x1b[200~abc";
  ASSERT_EQ(write(fds[1], paste.data(), paste.size()), static_cast<ssize_t>(paste.size()));
  auto first = reader.read();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, Event(PasteEvent{"abc"}));
  ASSERT_EQ(write(fds[1], "\x11", 1), 1);
  auto second = reader.read();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second,
            Event(KeyEvent{
                .code = KeyCode::Char, .character = U'q', .modifiers = KeyModifiers::Control}));
  close(fds[0]);
  close(fds[1]);
}

TEST(EventReader, ReportsAResize) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EventReader reader(fds[0]);
  std::raise(SIGWINCH);
  auto event = reader.read();
  ASSERT_TRUE(event);
  EXPECT_TRUE(std::holds_alternative<ResizeEvent>(*event));
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace term
