#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/filter.hpp"
#include "model/time.hpp"

namespace plimo::cli {

enum class CommandKind {
  Init,
  List,
  Add,
  Update,
  Thumbnails,
  Metadata,
  Remove,
  Open,
  Find,
  Duplicates,
};

// How find writes the paths it found.
enum class FindOutput : std::uint8_t {
  Lines,  // one escaped path a line, as list --names writes names
  Null,   // the raw path bytes, each followed by a NUL byte
  Json,   // one JSON object a line
};

// The search of find: the criteria of the browser's search tab and a time span, both ends
// inclusive.
struct FindArguments {
  std::vector<std::string> collections;  // none: every collection
  FileFilterOption filter;
  std::optional<DateTime> from;
  std::optional<DateTime> to;
  FindOutput output = FindOutput::Lines;
};

struct Command {
  CommandKind kind = CommandKind::List;
  std::string name;                 // catalogue name for init, collection name for the others
  std::optional<std::string> path;  // collection path for add, subfolder for update and metadata
  bool names_only = false;          // list --names: one collection name a line, for scripts
  bool missing = false;             // thumbnails: only files without an up-to-date thumbnail
  bool similar = false;             // duplicates: by looks rather than by bytes
  FindArguments find;               // find; for duplicates its collections and output form
};

struct Cli {
  std::uint8_t verbose = 0;
  Command command;
};

// What the parser does instead of handing back a command: print a text and end the process.
struct ParseExit {
  enum class Stream { Out, Err };
  std::string text;
  Stream stream = Stream::Err;
  int status = 2;
};

// Parses the process arguments, the program name first.
[[nodiscard]] std::variant<Cli, ParseExit> parse_arguments(std::span<const std::string_view> args);

// The text printed by --version.
[[nodiscard]] std::string version_text();

// A date of --from or --to: "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS" (a "T"
// may stand for the blank). Both bounds are inclusive, so --from takes the first instant the
// text names and --to the last: "2023-05-12" runs to 23:59:59.999999999, "2023-05-12 14:30" to
// 14:30:59.999999999. None when the text is not such a date.
enum class DateBound : std::uint8_t { First, Last };
[[nodiscard]] std::optional<DateTime> parse_date_bound(std::string_view text, DateBound bound);

// The command line as its help describes it, for the manual page and the shell completions.
struct OptionHelp {
  char short_name = 0;  // 0 when the option has only a long form
  std::string_view long_name;
  std::string_view value_name;  // empty for a flag
  std::string_view help;
  bool required = false;
  bool repeatable = false;
};

struct CommandHelp {
  std::string_view name;
  std::string_view help;
  std::vector<OptionHelp> options;  // without --help and --version, which every level has
};

// The subcommands in help order; the last is `help`, which takes subcommand names.
[[nodiscard]] std::vector<CommandHelp> command_table();

// The options of the program itself, written before the subcommand.
[[nodiscard]] std::vector<OptionHelp> program_options();

}  // namespace plimo::cli
