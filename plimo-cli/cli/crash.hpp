#pragma once

#include <string>

namespace plimo::cli {

struct CrashInfo {
  std::string name;
  std::string version;
  std::string authors;  // separated by ", "
  std::string homepage;
};

// Catches a crash (an uncaught exception or a fatal signal), tells the user that the program
// crashed and where the report with a backtrace went: a new private file in the per-user state
// directory ($XDG_STATE_HOME/plimo, by default ~/.local/state/plimo), else a new private file
// with an unpredictable name in the temporary directory, else standard error. When
// PLIMO_BACKTRACE is set, nothing is installed and a crash shows the developer's raw output.
void install_crash_reporter(const CrashInfo& info);

}  // namespace plimo::cli
