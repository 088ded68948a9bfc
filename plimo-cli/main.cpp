#include <unistd.h>

#ifdef PLIMO_MIMALLOC
#include <mimalloc.h>
#endif

#include <cstdio>
#include <new>
#include <string_view>
#include <vector>

#include "cli/args.hpp"
#include "cli/build_info.hpp"
#include "cli/commands.hpp"
#include "cli/crash.hpp"
#include "cli/logging.hpp"
#include "cli/progress.hpp"
#include "cli/report.hpp"
#include "cli/stray_output.hpp"
#include "store/database.hpp"
#include "terminal.hpp"

namespace {

#ifdef PLIMO_MIMALLOC
// mimalloc asks the kernel for transparent huge pages for the memory it maps. A catalogue is
// held as many small blocks, megabytes of them, each 4 KiB page of which costs a fault when it is
// first touched: a rescan of 100,000 files took 6,900 faults without this and 2,300 with it, and
// a quarter less processor time. It must be set before the first allocation, which some
// library's initialisation makes: the executable's preinit functions run before any of those.
void prefer_huge_pages() { mi_option_set(mi_option_large_os_pages, 1); }

[[gnu::used, gnu::section(".preinit_array")]] void (*huge_pages_first)() =  // NOLINT
    &prefer_huge_pages;
#endif

std::string authors() {
  std::string text = plimo::cli::build::kAuthors;
  for (std::size_t at = text.find(':'); at != std::string::npos; at = text.find(':', at + 2)) {
    text.replace(at, 1, ", ");
  }
  return text;
}

int report(const plimo::cli::Failure& failure, int fd = STDERR_FILENO) {
  if (!failure.reported) {
    const std::string text = plimo::cli::format_report(failure);
    term::write_all(fd, text);
  }
  return 1;
}

// mimalloc gives memory back to the system 25 ms after it is freed. A thumbnail batch frees and
// takes again megabytes a picture (the file's bytes, the decoded picture, the encoder's state)
// every few dozen milliseconds on each thread, and took them back each time as fresh pages that
// the kernel faulted in and zeroed: a third of the batch's processor time. Memory freed now
// stays a second before it goes back.
void keep_freed_memory_a_while() {
#ifdef PLIMO_MIMALLOC
  constexpr long kDecommitDelayMilliseconds = 1000;
  mi_option_set(mi_option_decommit_delay, kDecommitDelayMilliseconds);
#endif
}

int run(int argc, char** argv) {
  using namespace plimo::cli;
  keep_freed_memory_a_while();
  install_crash_reporter(CrashInfo{"plimo-cli", build::kVersion, authors(), build::kHomepage});

  std::vector<std::string_view> args(argv, argv + argc);
  auto parsed = parse_arguments(args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    std::FILE* stream = exit->stream == ParseExit::Stream::Out ? stdout : stderr;
    std::fwrite(exit->text.data(), 1, exit->text.size(), stream);
    return exit->status;
  }
  const Cli& cli = std::get<Cli>(parsed);

  const StrayOutput stray;
  const int terminal = stray.terminal();
  auto display = ProgressDisplay::create(terminal, term::is_terminal(terminal));
  install_terminal_logger(display, level_for_verbosity(cli.verbose), terminal);

  if (auto ok = plimo::init(); !ok) return report(Failure::from(ok.error()), terminal);
  if (auto ok = run_command(cli.command, display); !ok) return report(ok.error(), terminal);
  return 0;
}

}  // namespace

// Running out of memory ends the run like any failure; every other exception is a bug, left to
// the crash reporter, which writes a report with the backtrace.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    return report(plimo::cli::Failure{"Out of memory", {}});
  }
}
