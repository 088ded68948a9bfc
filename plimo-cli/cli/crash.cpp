#include "cli/crash.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unwind.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <vector>

#include "cli/stray_output.hpp"

namespace plimo::cli {
namespace {

// Everything the handler writes is prepared at installation, so the signal path only calls
// async-signal-safe functions (mkdir, open, write, the unwinder, backtrace_symbols_fd).
struct Prepared {
  // Made in this order before the report is written: the per-user state directory and the
  // parents it may lack.
  std::vector<std::string> directories;
  // Where the report may go, tried in order: names in the state directory, then unpredictable
  // names in the temporary directory. Each is created new (never an existing file, never
  // through a symbolic link) and readable by its owner only.
  std::vector<std::string> report_paths;
  std::string header;          // the report's first lines
  std::string message_before;  // what the user reads on standard error, before the path
  std::string message_after;   // ... and after it
  std::string message_nowhere;
};

// Created once and never destroyed: the handlers stay installed until the process is gone,
// also while static objects are destroyed at exit, so their data must outlive those.
Prepared* prepared = nullptr;

void write_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// A new private report file; its path, or null when none could be made.
const std::string* create_report(int& fd) {
  for (const std::string& directory : prepared->directories) ::mkdir(directory.c_str(), 0700);
  for (const std::string& path : prepared->report_paths) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return &path;
  }
  return nullptr;
}

// The return addresses of the calling stack, innermost first, as many as `frames` holds. The
// unwinder is the one linked with the program, so nothing is loaded here; glibc's backtrace()
// opens libgcc_s on its first call, which a signal handler must not do and which every start
// would pay for if it were warmed up there.
int collect_frames(std::span<void*> frames) {
  struct Walk {
    std::span<void*> frames;
    int count = 0;
  } walk{frames};

  const auto step = [](_Unwind_Context* context, void* data) {
    auto& state = *static_cast<Walk*>(data);
    if (static_cast<std::size_t>(state.count) == state.frames.size()) return _URC_END_OF_STACK;
    const _Unwind_Ptr ip = _Unwind_GetIP(context);
    if (ip != 0)
      state.frames[static_cast<std::size_t>(state.count++)] = reinterpret_cast<void*>(ip);
    return _URC_NO_REASON;
  };
  _Unwind_Backtrace(step, &walk);
  return walk.count;
}

void write_report(std::string_view cause) {
  if (prepared == nullptr) return;
  // The report is for the user, not for the log of what libraries say.
  restore_terminal_output();
  int fd = -1;
  const std::string* path = create_report(fd);
  // Without a file, the report goes to standard error: it is all the user will have.
  const int out = path != nullptr ? fd : STDERR_FILENO;
  write_text(out, prepared->header);
  write_text(out, "cause = \"");
  write_text(out, cause);
  write_text(out, "\"\n\n[backtrace]\n");
  std::array<void*, 128> frames{};
  const int count = collect_frames(frames);
  backtrace_symbols_fd(frames.data(), count, out);
  if (path == nullptr) {
    write_text(STDERR_FILENO, prepared->message_nowhere);
    return;
  }
  ::close(fd);
  write_text(STDERR_FILENO, prepared->message_before);
  write_text(STDERR_FILENO, *path);
  write_text(STDERR_FILENO, prepared->message_after);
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

// An absolute directory from the environment, or none.
std::optional<std::string> absolute_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

// The per-user state directory of the program ($XDG_STATE_HOME/plimo, by default
// ~/.local/state/plimo), preceded by those of its parents that may need making.
std::vector<std::string> state_directories() {
  if (auto state = absolute_from_environment("XDG_STATE_HOME")) {
    return {*state, *state + "/plimo"};
  }
  if (auto home = absolute_from_environment("HOME")) {
    return {*home + "/.local", *home + "/.local/state", *home + "/.local/state/plimo"};
  }
  return {};
}

}  // namespace

void install_crash_reporter(const CrashInfo& info) {
  if (std::getenv("PLIMO_BACKTRACE") != nullptr) return;
  auto* storage = new Prepared;  // never deleted, see `prepared`
  storage->directories = state_directories();
  const std::string base = fmt::format("{}-crash-{}", info.name, getpid());
  if (!storage->directories.empty()) {
    const std::string& state = storage->directories.back();
    storage->report_paths.push_back(fmt::format("{}/{}.txt", state, base));
    for (int attempt = 1; attempt <= 3; ++attempt) {
      storage->report_paths.push_back(fmt::format("{}/{}-{}.txt", state, base, attempt));
    }
  }
  const std::string temporary = absolute_from_environment("TMPDIR").value_or("/tmp");
  // Unpredictable names from the kernel's generator: one system call, where std::random_device
  // first probes the processor, which costs a virtual machine dearly.
  std::array<std::uint64_t, 4> nonces{};
  if (getrandom(nonces.data(), sizeof nonces, GRND_NONBLOCK) !=
      static_cast<ssize_t>(sizeof nonces)) {
    nonces = {};
  }
  for (const std::uint64_t nonce : nonces) {
    if (nonce == 0) break;  // no name that another user could guess
    storage->report_paths.push_back(fmt::format("{}/{}-{:016x}.txt", temporary, base, nonce));
  }
  storage->header = fmt::format("name = \"{}\"\nversion = \"{}\"\n", info.name, info.version);
  storage->message_before = fmt::format(
      "\n{0} crashed. This is a bug in {0}, not something you did wrong.\n\n"
      "A report with the details was written to \"",
      info.name);
  const std::string request = fmt::format(
      "Please send it to the authors ({}), with a few words on what you were doing: {}\n"
      "Nothing was sent automatically.\n",
      info.authors, info.homepage);
  storage->message_after = "\".\n" + request;
  storage->message_nowhere = fmt::format(
      "\n{0} crashed. This is a bug in {0}, not something you did wrong.\n\n"
      "No report file could be written; the report is above.\n{1}",
      info.name, request);
  prepared = storage;
  std::set_terminate(on_terminate);
  // SIGTRAP too: GLib (under chafa) ends the process with a breakpoint when it fails, as on an
  // allocation it cannot make.
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP})
    std::signal(signal, on_signal);
}

}  // namespace plimo::cli
