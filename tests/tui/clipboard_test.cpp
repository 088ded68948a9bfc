#include "tui/clipboard.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/support.hpp"

namespace plimo::cli::tui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Programs of our own on the search path in place of the system's clipboard programs and
// opener; the display variables say which clipboard programs are tried.
class FakePrograms : public testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    // The tools the scripts use stay on the path, behind our own directory.
    setenv("PATH", (bin_.path().native() + ":" + saved_path_).c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("DISPLAY", ":99", 1);
    ASSERT_EQ(pipe2(terminal_, O_NONBLOCK), 0);
  }

  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("DISPLAY");
    close(terminal_[0]);
    close(terminal_[1]);
  }

  void program(const std::string& name, const std::string& body) const {
    test::write_file(bin_ / name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(bin_ / name, fs::perms::owner_all);
  }

  // What reached the terminal.
  std::string terminal() const {
    char bytes[4096];
    const ssize_t got = read(terminal_[0], bytes, sizeof bytes);
    return got > 0 ? std::string(bytes, static_cast<std::size_t>(got)) : std::string();
  }

  // Waits until a file written by a program holds a line.
  std::string wait_for(const fs::path& file) const {
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(file);
      std::string line;
      if (std::getline(in, line) && !line.empty()) return line;
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }

  test::TempDir bin_;
  test::TempDir out_;
  std::string saved_path_;
  int terminal_[2] = {-1, -1};
};

TEST_F(FakePrograms, CopyFallsBackToTheTerminalWhenNoProgramTakesTheText) {
  struct Case {
    const char* what;
    const char* xclip;  // the script, or none: missing
    const char* xsel;
    bool on_the_terminal;
  };

  const Case cases[] = {
      {"both missing", nullptr, nullptr, true},
      {"xclip fails, xsel missing", "/bin/cat >/dev/null; exit 1", nullptr, true},
      {"xclip ended by a signal, xsel fails", "kill -9 $$", "exit 2", true},
      {"xclip takes it", "/bin/cat >\"$OUT/clipboard\"", nullptr, false},
      {"xclip missing, xsel takes it", nullptr, "/bin/cat >\"$OUT/clipboard\"", false},
  };
  setenv("OUT", out_.path().c_str(), 1);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    fs::remove(bin_ / "xclip");
    fs::remove(bin_ / "xsel");
    fs::remove(out_ / "clipboard");
    if (test.xclip != nullptr) program("xclip", test.xclip);
    if (test.xsel != nullptr) program("xsel", test.xsel);
    // The system's own programs, if it has them, must not be found behind ours.
    setenv("PATH", bin_.path().c_str(), 1);
    const auto copied = Clipboard(terminal_[1]).set_text("/photos/a.jpg");
    setenv("PATH", (bin_.path().native() + ":" + saved_path_).c_str(), 1);
    ASSERT_TRUE(copied) << copied.error();
    if (test.on_the_terminal) {
      EXPECT_EQ(terminal(), osc52("/photos/a.jpg"));
    } else {
      EXPECT_EQ(terminal(), "");
      EXPECT_EQ(test::read_file(out_ / "clipboard"), "/photos/a.jpg");
    }
  }
  unsetenv("OUT");
}

TEST_F(FakePrograms, CopyFailsOnlyWhenTheTerminalCannotBeWrittenEither) {
  program("xclip", "exit 1");
  program("xsel", "exit 1");

  // The terminal has gone: writing to it fails (with EPIPE, SIGPIPE being ignored here).
  struct sigaction ignore {};

  struct sigaction previous {};

  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  int closed[2];
  ASSERT_EQ(pipe(closed), 0);
  close(closed[0]);
  const auto copied = Clipboard(closed[1]).set_text("x");
  close(closed[1]);
  sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_FALSE(copied);
  EXPECT_NE(copied.error().find("xclip exited with status 1"), std::string::npos) << copied.error();
}

// The state, parent and session of a process, from /proc.
struct ProcessStat {
  char state = '?';
  pid_t parent = 0;
  pid_t session = 0;
};

ProcessStat stat_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ProcessStat stat;
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return stat;
  std::istringstream fields(text.substr(name_end + 2));
  pid_t group = 0;
  fields >> stat.state >> stat.parent >> group >> stat.session;
  return stat;
}

TEST_F(FakePrograms, TheOpenerRunsDetachedAndIsNotWaitedFor) {
  // An opener that stays, as xdg-open does when it keeps the viewer in the foreground.
  program("xdg-open",
          "printf '%s\\n' \"$1\" >\"$OUT/argument\"\n"
          "echo $$ >\"$OUT/pid\"\n"
          "exec /usr/bin/sleep 60");
  setenv("OUT", out_.path().c_str(), 1);
  const auto opened = open_path("/photos/a b.jpg");
  unsetenv("OUT");
  ASSERT_TRUE(opened) << opened.error();
  const std::string pid_text = wait_for(out_ / "pid");
  ASSERT_FALSE(pid_text.empty());
  const pid_t opener = std::stoi(pid_text);
  // Once the script has become the sleep, its streams are what it was started with.
  for (int i = 0; i < 500 && test::read_file("/proc/" + pid_text + "/comm") != "sleep\n"; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  // Still running once open_path has returned: it was not waited for.
  const ProcessStat stat = stat_of(opener);
  EXPECT_NE(stat.state, 'Z');
  EXPECT_NE(stat.state, '?');
  EXPECT_EQ(stat.session, opener);   // a session of its own
  EXPECT_NE(stat.parent, getpid());  // not our child: the system reaps it
  for (const int fd : {0, 1, 2}) {
    const fs::path stream = "/proc/" + pid_text + "/fd/" + std::to_string(fd);
    EXPECT_EQ(fs::read_symlink(stream), "/dev/null") << fd;
  }
  kill(opener, SIGKILL);
  EXPECT_EQ(test::read_file(out_ / "argument"), "/photos/a b.jpg\n");
}

TEST_F(FakePrograms, AnOpenerThatCannotStartIsReported) {
  setenv("PATH", bin_.path().c_str(), 1);
  const auto missing = open_path("/photos/a.jpg");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "xdg-open: No such file or directory");
  test::write_file(bin_ / "xdg-open", "not a program");
  fs::permissions(bin_ / "xdg-open", fs::perms::owner_read);
  const auto refused = open_path("/photos/a.jpg");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "xdg-open: Permission denied");
}

}  // namespace
}  // namespace plimo::cli::tui
