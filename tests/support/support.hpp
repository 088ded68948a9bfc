#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct sqlite3;

namespace plimo::test {

// A fresh directory under the system's temporary directory, deleted with everything in it at
// the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

  [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& child) const {
    return path_ / child;
  }

 private:
  std::filesystem::path path_;
};

struct ProcessResult {
  int status = -1;
  std::string out;
  std::string err;
  long peak_kilobytes = 0;  // the largest resident size the program reached
};

// Runs a program without a shell, with extra environment variables (an empty value unsets
// one), in `directory` when it is not empty.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& environment = {},
                          const std::filesystem::path& directory = {});

// Runs the program under test (named by PLIMO_CLI, which ctest sets) with `args`, its HOME and
// XDG data and cache folders inside `home`, so that it never writes into the real home; the
// environment adds to or overrides those (an empty value unsets one).
ProcessResult run_plimo(const std::filesystem::path& home, std::vector<std::string> args,
                        std::map<std::string, std::string> environment = {},
                        const std::filesystem::path& directory = {});

// Runs `body` in a child process as a user without privileges, so that file permissions hold
// (as root they do not): the child drops to "nobody" when the tests run as root, and is run as
// it is otherwise. Returns the exit status of `body`, or -1 when the child did not end normally.
// Everything the child needs must be open to all users (see `open_to_all`).
int run_unprivileged(const std::function<int()>& body);

// Gives every user read and write access to everything below `path`, and entry to its
// directories and to those above it up to the system's temporary directory.
void open_to_all(const std::filesystem::path& path);

// Whether a program can be found on the executable search path.
bool has_program(const std::string& name);

// Every row of a query on a database file, columns joined with "|", NULL written as NULL.
std::vector<std::string> query_rows(const std::filesystem::path& database, const std::string& sql);
// The same on an open connection.
std::vector<std::string> query_rows(sqlite3* db, const std::string& sql);

void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

}  // namespace plimo::test
