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
// crashed and writes a report file with a backtrace to the temporary directory. When
// PLIMO_BACKTRACE is set, nothing is installed and a crash shows the developer's raw output.
void install_crash_reporter(const CrashInfo& info);

}  // namespace plimo::cli
