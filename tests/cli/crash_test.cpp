#include "cli/crash.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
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

enum class Crash { Signal, Exception };

// Crashes a child process with the reporter installed and gives back what it printed.
std::string crash_child(const fs::path& tmp, Crash how) {
  const fs::path err = tmp / "stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    setenv("TMPDIR", tmp.c_str(), 1);
    unsetenv("PLIMO_BACKTRACE");
    install_crash_reporter({"plimo-cli", "0.1.0", "A, B", "https://example.invalid"});
    // SIGILL: the sanitizers keep SIGSEGV and SIGBUS for themselves.
    if (how == Crash::Signal) std::raise(SIGILL);
    // An exception that leaves a thread reaches std::terminate (the test runner would catch it
    // on the main thread).
    std::thread([] { throw std::runtime_error("boom"); }).join();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  return test::read_file(err);
}

TEST(CrashTest, FatalSignalAndUncaughtExceptionWriteAReport) {
  for (const Crash how : {Crash::Signal, Crash::Exception}) {
    test::TempDir tmp;
    const std::string err = crash_child(tmp.path(), how);
    EXPECT_NE(err.find("plimo-cli crashed"), std::string::npos) << err;
    std::vector<fs::path> reports;
    for (const auto& entry : fs::directory_iterator(tmp.path())) {
      if (entry.path().filename().native().starts_with("plimo-cli-crash-")) {
        reports.push_back(entry.path());
      }
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(err.find(reports[0].native()), std::string::npos);
    const std::string report = test::read_file(reports[0]);
    EXPECT_NE(report.find("version = \"0.1.0\""), std::string::npos);
    EXPECT_NE(report.find(how == Crash::Signal ? "Illegal instruction" : "boom"), std::string::npos)
        << report;
    EXPECT_NE(report.find("[backtrace]"), std::string::npos);
  }
}

}  // namespace
}  // namespace plimo::cli
