/*
 * Gives tests scratch directories, child processes with captured output, and helpers for SQLite
 * rows and files. run_plimo puts the program's path and a private home into the arguments and
 * environment, then hands over to run_process, which sends both output streams to files in a
 * TempDir and reads them back before that directory is deleted. run_unprivileged forks without
 * exec, so its body runs on the state of the test process; open_to_all prepares the paths such a
 * child needs. The query_rows that takes a path opens a connection and passes it to the other.
 */
#include "support/support.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace plimo::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp replaces the six X in place, so the pattern has to be a writable string, and it holds
  // the real name afterwards.
  std::string pattern = (fs::temp_directory_path() / "plimo-test-XXXXXX").native();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors are collected here and dropped, because an exception thrown out of a destructor would
  // end the test program.
  std::error_code ignored;
  // Directories a test made unreadable must be opened again before they can be removed.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // The rights are added before increment() enters the directory, so one with mode 000 can be
    // listed by then. Links are left out because fs::permissions follows them and would change a
    // directory outside this one.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path_, ignored);
}

ProcessResult run_plimo(const fs::path& home, std::vector<std::string> args,
                        std::map<std::string, std::string> environment, const fs::path& directory) {
  const char* program = std::getenv("PLIMO_CLI");
  if (program == nullptr) throw std::runtime_error("PLIMO_CLI names the program under test");
  args.insert(args.begin(), program);
  // emplace keeps an entry that is already there, so the caller's value wins, even an empty one.
  environment.emplace("HOME", home.native());
  environment.emplace("XDG_DATA_HOME", (home / "data").native());
  environment.emplace("XDG_CACHE_HOME", (home / "cache").native());
  return run_process(args, environment, directory);
}

int run_unprivileged(const std::function<int()>& body) {
  // Output still buffered at the fork would exist in both processes and could be printed twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    constexpr uid_t kNobody = 65534;
    // Groups and group id go first: once setuid has given up root, the process may no longer
    // change them. A failure shows as status 125.
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      _exit(125);
    }
    // _exit skips the exit handlers the child inherited from the test program. Only the low 8 bits
    // arrive, so a body returning 256 reads as 0.
    _exit(body());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void open_to_all(const fs::path& path) {
  std::error_code ignored;
  constexpr auto kAll = fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all;
  fs::permissions(path, kAll, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(path, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    fs::permissions(it->path(), kAll, fs::perm_options::add, ignored);
  }
  const fs::path temporary = fs::temp_directory_path();
  // For /tmp/plimo-test-x/a/b this adds entry to a and plimo-test-x and stops at /tmp. A path
  // elsewhere is followed up to the root, which is left alone.
  for (fs::path above = path.parent_path();
       !above.empty() && above != temporary && above != above.root_path();
       above = above.parent_path()) {
    fs::permissions(above, fs::perms::others_exec, fs::perm_options::add, ignored);
  }
}

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& environment,
                          const fs::path& directory) {
  // With files in place of pipes, the child cannot block on a full pipe while the parent waits.
  TempDir capture;
  const fs::path out_path = capture / "out";
  const fs::path err_path = capture / "err";
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    // This changes the child's copy of the environment only. It comes before execvp, so a PATH
    // given here also decides where the program is looked for.
    for (const auto& [name, value] : environment) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails, with the status shells use for a command not found.
    _exit(127);
  }
  int status = 0;

  struct rusage usage {};

  // wait4 reports the usage of this one child; on Linux ru_maxrss is in kilobytes.
  wait4(pid, &status, 0, &usage);
  ProcessResult result;
  result.peak_kilobytes = usage.ru_maxrss;
  // A child killed by signal 9 gives 137, as in a shell.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

bool has_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::vector<std::string> query_rows(sqlite3* db, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    // The error comes back as a row, so a comparison with expected rows fails and shows the
    // message.
    out.push_back(std::string("prepare failed: ") + sqlite3_errmsg(db));
    return out;
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i > 0) row += "|";
      const auto* text = sqlite3_column_text(stmt, i);
      row += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    out.push_back(row);
  }
  sqlite3_finalize(stmt);
  return out;
}

std::vector<std::string> query_rows(const fs::path& database, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(database.c_str(), &db);
  auto rows = query_rows(db, sql);
  // The other query_rows has finalized its statement by now; sqlite3_close refuses a connection
  // with open statements.
  sqlite3_close(db);
  return rows;
}

void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream stream(path, std::ios::binary);
  stream.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::stringstream buffer;
  buffer << stream.rdbuf();
  return buffer.str();
}

}  // namespace plimo::test
