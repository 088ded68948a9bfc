#include "cli/crash.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/support.hpp"

namespace plimo::cli {
namespace {

namespace fs = std::filesystem;

enum class Crash { Signal, Trap, Abort, Exception, DuringExit };

// Crashes a child process with the reporter installed and gives back what it printed. The
// child's TMPDIR is `tmp`, its XDG_STATE_HOME `state` (unset when empty).
std::string crash_child(const fs::path& tmp, const fs::path& state, Crash how) {
  const fs::path err = tmp / "stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("HOME", tmp.c_str(), 1);
    if (state.empty()) {
      unsetenv("XDG_STATE_HOME");
    } else {
      setenv("XDG_STATE_HOME", state.c_str(), 1);
    }
    unsetenv("PLIMO_BACKTRACE");
    // Registered before the reporter: runs after the objects made during installation would
    // have been destroyed at exit.
    if (how == Crash::DuringExit) std::atexit([] { std::raise(SIGILL); });
    // Another user's trap at the name reports once had: it must be neither followed nor
    // replaced.
    fs::create_symlink(tmp / "victim",
                       tmp / ("plimo-cli-crash-" + std::to_string(getpid()) + ".txt"));
    install_crash_reporter({"plimo-cli", "0.1.0", "A, B", "https://example.invalid"});
    // SIGILL: the sanitizers keep SIGSEGV and SIGBUS for themselves.
    if (how == Crash::Signal) std::raise(SIGILL);
    // GLib's end on a failed allocation: a breakpoint.
    if (how == Crash::Trap) std::raise(SIGTRAP);
    if (how == Crash::Abort) std::abort();
    // An exception that leaves a thread reaches std::terminate (the test runner would catch it
    // on the main thread).
    if (how == Crash::Exception) std::thread([] { throw std::runtime_error("boom"); }).join();
    std::exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  return test::read_file(err);
}

// The report files below `directory`, at any depth.
std::vector<fs::path> reports_in(const fs::path& directory) {
  std::vector<fs::path> reports;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    if (entry.is_regular_file() &&
        entry.path().filename().native().starts_with("plimo-cli-crash-")) {
      reports.push_back(entry.path());
    }
  }
  return reports;
}

TEST(CrashTest, CrashesWriteAPrivateReportInTheStateDirectory) {
  const std::pair<Crash, const char*> cases[] = {{Crash::Signal, "Illegal instruction"},
                                                 {Crash::Trap, "Trace/breakpoint trap"},
                                                 {Crash::Abort, "Aborted"},
                                                 {Crash::Exception, "boom"},
                                                 {Crash::DuringExit, "Illegal instruction"}};
  for (const auto& [how, cause] : cases) {
    SCOPED_TRACE(cause);
    test::TempDir tmp;
    const std::string err = crash_child(tmp.path(), tmp / "state", how);
    EXPECT_NE(err.find("plimo-cli crashed"), std::string::npos) << err;
    const std::vector<fs::path> reports = reports_in(tmp.path());
    ASSERT_EQ(reports.size(), 1u) << err;
    EXPECT_EQ(reports[0].parent_path(), tmp / "state/plimo");
    EXPECT_NE(err.find("written to \"" + reports[0].native() + "\""), std::string::npos) << err;
    EXPECT_EQ(fs::status(reports[0]).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const std::string report = test::read_file(reports[0]);
    EXPECT_NE(report.find("version = \"0.1.0\""), std::string::npos);
    EXPECT_NE(report.find(cause), std::string::npos) << report;
    // The unwinder walked the stack: at least one frame under the heading.
    const std::size_t frames = report.find("[backtrace]\n");
    ASSERT_NE(frames, std::string::npos) << report;
    EXPECT_NE(report.find("[0x", frames), std::string::npos) << report;
    EXPECT_FALSE(fs::exists(tmp / "victim"));
  }
}

TEST(CrashTest, WithoutAStateDirectoryTheReportIsANewFileInTheTemporaryDirectory) {
  test::TempDir tmp;
  test::write_file(tmp / "not-a-directory", "");
  const std::string err = crash_child(tmp.path(), tmp / "not-a-directory", Crash::Signal);
  const std::vector<fs::path> reports = reports_in(tmp.path());
  ASSERT_EQ(reports.size(), 1u) << err;
  EXPECT_EQ(reports[0].parent_path(), tmp.path());
  EXPECT_NE(err.find(reports[0].native()), std::string::npos) << err;
  EXPECT_EQ(fs::status(reports[0]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(tmp / "victim"));
}

}  // namespace
}  // namespace plimo::cli
