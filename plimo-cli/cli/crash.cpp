#include "cli/crash.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace plimo::cli {
namespace {

// Everything the handler writes is prepared at installation, so the signal path only calls
// async-signal-safe functions (open, write, backtrace_symbols_fd after a warm-up).
struct Prepared {
  std::string report_path;
  std::string header;   // the report's first lines
  std::string message;  // what the user reads on standard error
};

Prepared* prepared = nullptr;

void write_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void write_report(std::string_view cause) {
  if (prepared == nullptr) return;
  const int fd = ::open(prepared->report_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    write_text(fd, prepared->header);
    write_text(fd, "cause = \"");
    write_text(fd, cause);
    write_text(fd, "\"\n\n[backtrace]\n");
    std::array<void*, 128> frames{};
    const int count = backtrace(frames.data(), static_cast<int>(frames.size()));
    backtrace_symbols_fd(frames.data(), count, fd);
    ::close(fd);
  }
  write_text(STDERR_FILENO, prepared->message);
}

void on_signal(int signal) {
  write_report(strsignal(signal));
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void on_terminate() {
  std::string cause = "uncaught exception";
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      cause = fmt::format("uncaught exception: {}", error.what());
    } catch (...) {
    }
  }
  write_report(cause);
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

}  // namespace

void install_crash_reporter(const CrashInfo& info) {
  if (std::getenv("PLIMO_BACKTRACE") != nullptr) return;
  const char* tmp = std::getenv("TMPDIR");
  const std::string directory = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  static Prepared storage;
  storage.report_path = fmt::format("{}/{}-crash-{}.txt", directory, info.name, getpid());
  storage.header = fmt::format("name = \"{}\"\nversion = \"{}\"\n", info.name, info.version);
  storage.message = fmt::format(
      "\n{0} crashed. This is a bug in {0}, not something you did wrong.\n\n"
      "A report with the details was written to \"{1}\".\n"
      "Please send it to the authors ({2}), with a few words on what you were doing: {3}\n"
      "Nothing was sent automatically.\n",
      info.name, storage.report_path, info.authors, info.homepage);
  prepared = &storage;
  // backtrace() loads libgcc on its first call, which is not safe inside a signal handler.
  std::array<void*, 1> warm_up{};
  backtrace(warm_up.data(), 1);
  std::set_terminate(on_terminate);
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    std::signal(signal, on_signal);
}

}  // namespace plimo::cli
