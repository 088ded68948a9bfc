#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/executable.hpp"
#include "platform/handle.hpp"
#include "support/support.hpp"

namespace plimo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether a process runs: a zombie waiting for its new parent to reap it does not.
bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  const std::string status = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t end = status.rfind(')');
  return end == std::string::npos || end + 2 >= status.size() || status[end + 2] != 'Z';
}

// Waits a little for a process to go: a killed one may take a moment to be reaped by init.
bool gone_soon(pid_t pid) {
  for (int i = 0; i < 200 && alive(pid); ++i) std::this_thread::sleep_for(10ms);
  return !alive(pid);
}

pid_t read_pid(const fs::path& path) {
  const std::string text = test::read_file(path);
  return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
}

TEST(ChildProcessTest, EndsAsTheChildEnded) {
  struct Case {
    const char* name;
    const char* script;
    ChildEnd::Kind kind;
    int code;
  };

  const Case cases[] = {
      {"success", "exit 0", ChildEnd::Kind::Exited, 0},
      {"failure", "exit 3", ChildEnd::Kind::Exited, 3},
      {"signal", "kill -TERM $$", ChildEnd::Kind::Signalled, SIGTERM},
      {"too long", "sleep 30", ChildEnd::Kind::TimedOut, SIGKILL},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const auto ended = run_bounded("/bin/sh", {"-c", c.script}, ChildLimits{300ms, std::nullopt});
    ASSERT_TRUE(ended) << c.name << ": " << ended.error();
    EXPECT_EQ(ended->kind, c.kind) << c.name;
    EXPECT_EQ(ended->code, c.code) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.name;
  }
  const auto missing = run_bounded("/nonexistent/program", {}, ChildLimits{});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind, ChildEnd::Kind::Exited);
  EXPECT_EQ(missing->code, 127);
}

// At its time limit the child's whole process group goes, the processes it started included.
TEST(ChildProcessTest, TimeLimitEndsTheWholeGroup) {
  test::TempDir dir;
  const fs::path pid_file = dir / "grandchild";
  const auto ended =
      run_bounded("/bin/sh", {"-c", "sleep 30 & echo $! > \"$0\"; wait", pid_file.native()},
                  ChildLimits{500ms, std::nullopt});
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(ended->kind, ChildEnd::Kind::TimedOut);
  const pid_t grandchild = read_pid(pid_file);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(gone_soon(grandchild));
}

// The child reads the given file as /dev/fd/3, and sees none of this process's other
// descriptors.
TEST(ChildProcessTest, HandsOverOneDescriptor) {
  test::TempDir dir;
  test::write_file(dir / "input", "the checked file");
  const Descriptor input(::open((dir / "input").c_str(), O_RDONLY | O_CLOEXEC));
  // Opened without close-on-exec, as another library's thread might.
  const Descriptor opened(::open((dir / "input").c_str(), O_RDONLY | O_CLOEXEC));
  const Descriptor stray(::fcntl(opened.get(), F_DUPFD, 100));
  ASSERT_GE(stray.get(), 100);
  const auto ended = run_bounded(
      "/bin/sh",
      {"-c", "cat /dev/fd/3 > \"$0\"; ls /proc/self/fd > \"$0.fds\"", (dir / "copy").native()},
      ChildLimits{10s, input.get()});
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_TRUE(ended->succeeded());
  EXPECT_EQ(test::read_file(dir / "copy"), "the checked file");
  const std::string descriptors = test::read_file(dir / "copy.fds");
  EXPECT_EQ(descriptors.find(std::to_string(stray.get()) + "\n"), std::string::npos) << descriptors;
}

// A child does not outlive the program that started it, even one killed with SIGKILL.
TEST(ChildProcessTest, ChildrenDieWithTheProgram) {
  test::TempDir dir;
  const fs::path pid_file = dir / "child";
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    (void)run_bounded("/bin/sh", {"-c", "echo $$ > \"$0\"; exec sleep 30", pid_file.native()},
                      ChildLimits{60s, std::nullopt});
    ::_exit(0);
  }
  pid_t child = 0;
  for (int i = 0; i < 500 && child == 0; ++i) {
    std::this_thread::sleep_for(10ms);
    child = read_pid(pid_file);
  }
  ASSERT_GT(child, 0);
  EXPECT_TRUE(alive(child));
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  EXPECT_TRUE(gone_soon(child));
}

}  // namespace
}  // namespace plimo
