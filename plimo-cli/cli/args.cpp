/*
 * Turns the words of a command line into either a filled Cli or a ParseExit, which holds the text,
 * stream and status to end with. One static table describes the subcommands and their options; the
 * parser, the help texts and command_table() all read it, so they agree. parse_arguments takes the
 * words up to the subcommand and hands the rest to parse_command, which matches an option, finds
 * its value and stores it. The first problem from the left ends the parse, while conflicting and
 * missing options are looked for after the last word.
 */
#include "cli/args.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "cli/build_info.hpp"
#include "platform/dirs.hpp"
#include "platform/log.hpp"
#include "tui/utils.hpp"

namespace plimo::cli {
namespace {

constexpr std::string_view kProgram = "plimo-cli";
constexpr std::string_view kAbout = "Simple Image Manager";

// None marks a flag, which refuses a value; Text is taken as typed; Utf8Path is refused by
// parse_command unless it is valid UTF-8.
enum class Value { None, Text, Utf8Path };
enum class Need { Required, Optional };
enum class Repeat { Once, Many };

// One option as the parser and the help see it. The views point to string literals, so the table
// can keep them for the whole run.
struct OptionDefinition {
  // Zero when the option has only a long form.
  char short_name;
  // Without the dashes. It is also the key by which parse_command and apply_find_option decide
  // where a value goes, so renaming an option means changing it there too.
  std::string_view long_name;
  std::string_view value_name;
  std::string_view help;
  Need need;
  Value value;
  Repeat repeat = Repeat::Once;
};

// The options of find after -n: the search tab's fields in its order, the time span, and the
// output forms.
std::vector<OptionDefinition> find_options() {
  // Shorthand for the common case: a long form only, optional, with a text value, given at most
  // once.
  const auto criterion = [](std::string_view name, std::string_view value_name,
                            std::string_view help) {
    return OptionDefinition{0, name, value_name, help, Need::Optional, Value::Text};
  };
  return {
      OptionDefinition{'n', "name", "NAME", "A collection to search; none given: every collection",
                       Need::Optional, Value::Text, Repeat::Many},
      criterion("year", "YEAR", "Taken in this year"),
      criterion("month", "MONTH", "Taken in this month (1 to 12)"),
      criterion("day", "DAY", "Taken on this day of the month (1 to 31)"),
      criterion("country", "TEXT", "Its country's name holds the text, in any case"),
      criterion("region", "TEXT", "Its region's name holds the text, in any case"),
      criterion("department", "TEXT", "Its department's name holds the text, in any case"),
      criterion("city", "TEXT", "Its city's name holds the text, in any case"),
      criterion("filename", "TEXT", "Its name holds the text; case counts"),
      criterion("type", "TYPE", "Of this kind: image, video, panoramic or gpx (i, v, p, g)"),
      criterion("folder", "TEXT", "Its folder's path holds the text; case counts"),
      criterion("min-mp", "MP", "More than this many megapixels"),
      criterion("rating", "STARS", "Rated at least this many stars (0 to 5); never a rejected one"),
      criterion("label", "TEXT", "One of its colour labels holds the text, in any case"),
      criterion("keyword", "TEXT",
                "One of its keywords, or a level of one, holds the text, in any case"),
      criterion("from", "DATE",
                "Taken at or after DATE: YYYY-MM-DD or YYYY-MM-DD HH:MM[:SS], local time"),
      criterion("to", "DATE", "Taken at or before DATE; a date alone takes in its whole day"),
      OptionDefinition{'0', "null", "", "Print the raw paths, each followed by a NUL byte",
                       Need::Optional, Value::None},
      OptionDefinition{0, "json", "", "Print one JSON object a line", Need::Optional, Value::None},
  };
}

// The options of duplicates: the collections, the likeness, and find's output forms.
std::vector<OptionDefinition> duplicates_options() {
  // The names shared with find must stay the same as there: parse_command stores the values and
  // output form of both commands in cli.command.find.
  return {
      OptionDefinition{'n', "name", "NAME",
                       "A collection to search, across the others given; none given: every "
                       "collection",
                       Need::Optional, Value::Text, Repeat::Many},
      OptionDefinition{0, "similar", "",
                       "Pictures that look the same (resized, converted, lightly cropped or "
                       "edited) instead of files with the same bytes",
                       Need::Optional, Value::None},
      OptionDefinition{'0', "null", "",
                       "Print the raw paths, each followed by a NUL byte, and one more NUL byte "
                       "after each group",
                       Need::Optional, Value::None},
      OptionDefinition{0, "json", "", "Print one JSON object a group", Need::Optional, Value::None},
  };
}

// One subcommand. Its options appear in the help and the usage line in the order of this list.
struct CommandDefinition {
  CommandKind kind;
  std::string_view name;
  std::string_view help;
  std::vector<OptionDefinition> options;
};

// Built on the first call and kept until the program ends, so pointers to its commands and options
// stay valid. The parser relies on that when it remembers an option by its address.
const std::vector<CommandDefinition>& commands() {
  static const std::vector<CommandDefinition> table = [] {
    // Options used by several commands are defined once and copied into each list. The `-n` of
    // find and duplicates is a different one: it is optional and may be repeated.
    const OptionDefinition database_name{
        'n', "name", "NAME", "The database name", Need::Required, Value::Text};
    const OptionDefinition collection_name{
        'n', "name", "NAME", "The collection name", Need::Required, Value::Text};
    const OptionDefinition collection_path{
        'p', "path", "PATH", "The collection path", Need::Required, Value::Utf8Path};
    const OptionDefinition subfolder{
        'p', "path", "PATH", "A subfolder path", Need::Optional, Value::Utf8Path};
    const OptionDefinition names_only{.short_name = 0,  // only a long form
                                      .long_name = "names",
                                      .value_name = "",
                                      .help = "Print only the names, one a line, for scripts",
                                      .need = Need::Optional,
                                      .value = Value::None};
    const OptionDefinition missing{.short_name = 0,  // only a long form
                                   .long_name = "missing",
                                   .value_name = "",
                                   .help =
                                       "Only files without a thumbnail or with one older than "
                                       "the file",
                                   .need = Need::Optional,
                                   .value = Value::None};
    return std::vector<CommandDefinition>{
        {CommandKind::Init, "init", "Initialize the database", {database_name}},
        {CommandKind::List, "list", "List the collections", {names_only}},
        {CommandKind::Add, "add", "Add a collection", {collection_name, collection_path}},
        {CommandKind::Update, "update", "Update a collection", {collection_name, subfolder}},
        {CommandKind::Thumbnails,
         "thumbnails",
         "Generate thumbnails for a collection",
         {collection_name, missing}},
        {CommandKind::Metadata,
         "metadata",
         "Update metadata for a collection",
         {collection_name, subfolder}},
        {CommandKind::Remove, "remove", "Remove a collection", {collection_name}},
        {CommandKind::Open, "open", "Open a database", {}},
        {CommandKind::Find, "find", "Print the files that meet the criteria", find_options()},
        {CommandKind::Duplicates, "duplicates",
         "Print the groups of duplicate files, the one to keep first", duplicates_options()},
    };
  }();
  return table;
}

// Names have to match whole and in the same case. "help" is not in the table and gives null, so
// parse_arguments tests for it separately.
const CommandDefinition* find_command(std::string_view name) {
  for (const CommandDefinition& definition : commands()) {
    if (definition.name == name) return &definition;
  }
  return nullptr;
}

constexpr std::string_view kHelpCommandHelp =
    "Print this message or the help of the given subcommand(s)";
constexpr std::string_view kVerboseHelp = "Turn debugging information on";

// "--name <NAME>", or "--names" for a flag.
std::string long_form(const OptionDefinition& option) {
  if (option.value == Value::None) return fmt::format("--{}", option.long_name);
  return fmt::format("--{} <{}>", option.long_name, option.value_name);
}

// The form an error names an option by: as it was typed when that was its short form.
std::string display_form(const OptionDefinition& option, std::string_view typed) {
  // "-nfoo" is named "-n" in a message, while "--name=foo" is named "--name <NAME>". An option
  // without a short form takes the long one in either case.
  if (option.short_name != 0 && typed.size() >= 2 && typed[0] == '-' && typed[1] != '-') {
    return fmt::format("-{}", option.short_name);
  }
  return long_form(option);
}

// "-n, --name <NAME>"; an option without a short form keeps the column of the long forms.
std::string option_label(const OptionDefinition& option) {
  // The four blanks take the place of the four characters of "-n, ".
  if (option.short_name == 0) return fmt::format("    {}", long_form(option));
  return fmt::format("-{}, {}", option.short_name, long_form(option));
}

// Without a command this is the general line. For update it gives "Usage: plimo-cli update --name
// <NAME> [--path <PATH>]", the brackets marking what may be left out.
std::string usage_line(const CommandDefinition* command) {
  if (command == nullptr) return fmt::format("Usage: {} [OPTIONS] <COMMAND>", kProgram);
  std::string line = fmt::format("Usage: {} {}", kProgram, command->name);
  // A long list of options would not fit a line: the help below names them.
  constexpr std::size_t kMostListed = 3;
  // Required options are still spelled out in the short form. find has none, so its line is
  // "Usage: plimo-cli find [OPTIONS]".
  if (command->options.size() > kMostListed) {
    for (const OptionDefinition& option : command->options) {
      if (option.need == Need::Required) line += " " + long_form(option);
    }
    return line + " [OPTIONS]";
  }
  for (const OptionDefinition& option : command->options) {
    const std::string text = long_form(option);
    line += option.need == Need::Required ? " " + text : " [" + text + "]";
    if (option.repeat == Repeat::Many) line += "...";
  }
  return line;
}

// Two columns: the left one padded to its widest entry plus two blanks.
std::string columns(const std::vector<std::pair<std::string, std::string_view>>& rows) {
  std::size_t width = 0;
  // The width is found in a first pass because each row is padded to it: beside "duplicates", ten
  // characters, "list" gets six blanks and then the two between the columns.
  for (const auto& [left, right] : rows) width = std::max(width, left.size());
  std::string text;
  for (const auto& [left, right] : rows) {
    text += fmt::format("  {:<{}}  {}\n", left, width, right);
  }
  return text;
}

std::string top_help() {
  std::vector<std::pair<std::string, std::string_view>> command_rows;
  for (const CommandDefinition& definition : commands())
    command_rows.emplace_back(definition.name, definition.help);
  // help, like the three options below, is handled directly by parse_arguments and has no entry in
  // the table, so its row is added by hand.
  command_rows.emplace_back("help", kHelpCommandHelp);
  return fmt::format("{}\n\n{}\n\nCommands:\n{}\nOptions:\n{}", kAbout, usage_line(nullptr),
                     columns(command_rows),
                     columns({{"-v, --verbose...", kVerboseHelp},
                              {"-h, --help", "Print help"},
                              {"-V, --version", "Print version"}}));
}

std::string command_help(const CommandDefinition& command) {
  std::vector<std::pair<std::string, std::string_view>> rows;
  for (const OptionDefinition& option : command.options) {
    rows.emplace_back(option_label(option), option.help);
  }
  // parse_command tests for these two before it looks at the command's own options, so they work
  // for each command without being in its list.
  rows.emplace_back("-h, --help", "Print help");
  rows.emplace_back("-V, --version", "Print version");
  return fmt::format("{}\n\n{}\n\nOptions:\n{}", command.help, usage_line(&command), columns(rows));
}

// The message may quote what the user typed: its control characters are escaped as in log lines,
// so an argument cannot send the terminal escape sequences.
ParseExit usage_error(std::string_view message, const CommandDefinition* command) {
  // A null command gives the general usage line. Errors go to the error stream with status 2,
  // which keeps them out of output piped to another program.
  return ParseExit{fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n",
                               log::escaped(message), usage_line(command)),
                   ParseExit::Stream::Err, 2};
}

// Text that was asked for, such as help or the version, goes to standard output with status 0.
ParseExit print(std::string text) { return ParseExit{std::move(text), ParseExit::Stream::Out, 0}; }

// Splits "--name=value" and "-nvalue" into the option and its attached value.
struct Token {
  // Null when the command has no such option, even if a value was attached.
  const OptionDefinition* option = nullptr;
  // A view into the argument. "--name=" attaches an empty value, which differs from no value at
  // all: only in the latter case is the next word considered.
  std::optional<std::string_view> attached;
};

// Long names must be written in full: "--na" does not match "--name". Only the first "=" splits,
// so "--name=a=b" gives the value "a=b". A plain word, or a lone "-", gives an empty token, which
// the caller reports as unexpected.
Token match_option(std::string_view arg, const CommandDefinition& command) {
  Token token;
  if (arg.starts_with("--")) {
    const std::string_view body = arg.substr(2);
    const std::size_t equals = body.find('=');
    const std::string_view name = body.substr(0, equals);
    for (const OptionDefinition& option : command.options) {
      if (option.long_name == name) token.option = &option;
    }
    if (equals != std::string_view::npos) token.attached = body.substr(equals + 1);
  } else if (arg.size() >= 2 && arg[0] == '-') {
    for (const OptionDefinition& option : command.options) {
      if (option.short_name != '\0' && option.short_name == arg[1]) token.option = &option;
    }
    if (arg.size() > 2) {
      std::string_view rest = arg.substr(2);
      // One "=" after a short form is dropped, so "-n=x" and "-nx" both give "x"; a value that
      // begins with "=" needs two.
      if (rest.starts_with('=')) rest.remove_prefix(1);
      token.attached = rest;
    }
  }
  return token;
}

bool is_help(std::string_view arg) { return arg == "-h" || arg == "--help"; }

bool is_version(std::string_view arg) { return arg == "-V" || arg == "--version"; }

// A word after an option is its value unless it looks like an option itself ("-n --help" asks
// for help); a value that starts with "-" is written attached: "--name=-x" or "-n-x".
bool looks_like_option(std::string_view arg) { return arg.size() >= 2 && arg[0] == '-'; }

// Two-digit or four-digit fields of a date, all digits.
std::optional<int> digits_at(std::string_view text, std::size_t at, std::size_t count) {
  // Signs and blanks are refused, so "+5" is no two-digit field. Callers ask for four digits at
  // most, far from overflowing an int.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Stores one criterion of find; gives the reason when its value is not one.
std::optional<std::string> apply_find_option(std::string_view name, std::string_view value,
                                             FindArguments& find) {
  // Each option of find that takes a value needs a branch here: a name without one falls through
  // to the end and its value is dropped without an error. Flags do not come this way, as
  // parse_command handles them itself.
  FileFilterOption& filter = find.filter;
  if (name == "name") {
    find.collections.emplace_back(value);
  } else if (name == "year") {
    filter.year = tui::parse_signed(value);
    if (!filter.year) return "not a whole number";
  } else if (name == "month" || name == "day") {
    // Day and month are separate criteria, so a day is checked against 31 whatever the month: 31
    // passes together with month 2.
    const auto number = tui::parse_unsigned(value);
    const std::uint32_t last = name == "month" ? 12 : 31;
    if (!number || *number < 1 || *number > last)
      return fmt::format("not a number from 1 to {}", last);
    (name == "month" ? filter.month : filter.day) = number;
  } else if (name == "country") {
    filter.with_country(value);
  } else if (name == "region") {
    filter.with_region(value);
  } else if (name == "department") {
    filter.with_department(value);
  } else if (name == "city") {
    filter.with_city(value);
  } else if (name == "filename") {
    filter.with_filename(value);
  } else if (name == "folder") {
    filter.with_folder(value);
  } else if (name == "type") {
    filter.typ = parse_type(value);
    if (!filter.typ) return "not one of image, video, panoramic, gpx";
  } else if (name == "min-mp") {
    filter.min_megapixels = tui::parse_float(value);
    // An infinity or a NaN is refused as well, since comparing a picture's size with it would tell
    // nothing.
    if (!filter.min_megapixels || !std::isfinite(*filter.min_megapixels)) {
      return "not a number of megapixels";
    }
  } else if (name == "rating") {
    const auto stars = tui::parse_unsigned(value);
    if (!stars || *stars > 5) return "not a number of stars from 0 to 5";
    filter.min_rating = static_cast<std::int32_t>(*stars);
  } else if (name == "label") {
    filter.with_label(value);
  } else if (name == "keyword") {
    filter.with_keyword(value);
  } else if (name == "from" || name == "to") {
    // The same text gives different instants: as `from` a date means its first moment, as `to` its
    // last.
    auto& bound = name == "from" ? find.from : find.to;
    bound = parse_date_bound(value, name == "from" ? DateBound::First : DateBound::Last);
    if (!bound) return "not a date of the form YYYY-MM-DD or YYYY-MM-DD HH:MM[:SS]";
  }
  return std::nullopt;
}

// `cli` comes in with the verbosity already set and is returned only when the whole line is valid,
// so values stored before an error do not reach the caller.
std::variant<Cli, ParseExit> parse_command(const CommandDefinition& definition,
                                           std::span<const std::string_view> args, Cli cli) {
  cli.command.kind = definition.kind;
  // The options met so far, by their address in the static table. It serves the checks for
  // repeats, for conflicts and for required options.
  std::vector<const OptionDefinition*> seen;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (is_help(arg)) return print(command_help(definition));
    if (is_version(arg)) return print(version_text());
    // Verbosity counts only before the subcommand: "plimo-cli -v list" is accepted, "plimo-cli
    // list -v" is not.
    if (arg == "-v" || arg == "--verbose" || (arg.starts_with("-v") && !arg.starts_with("--"))) {
      return usage_error(fmt::format("Found argument '{}' which wasn't expected, or isn't valid in "
                                     "this context",
                                     arg),
                         &definition);
    }
    const Token token = match_option(arg, definition);
    if (token.option == nullptr) {
      return usage_error(
          fmt::format("Found argument '{}' which wasn't expected, or isn't valid in this context",
                      arg),
          &definition);
    }
    const OptionDefinition& option = *token.option;
    const std::string display = display_form(option, arg);
    // Both forms lead to the same definition, so "-n a --name b" is caught as a repeat too.
    if (option.repeat == Repeat::Once &&
        std::find(seen.begin(), seen.end(), &option) != seen.end()) {
      return usage_error(fmt::format("The argument '{}' was provided more than once, but cannot "
                                     "be used multiple times",
                                     display),
                         &definition);
    }
    seen.push_back(&option);
    if (option.value == Value::None) {
      // This refuses "--json=yes", and also "-0x", where "x" counts as a value attached to the
      // flag.
      if (token.attached) {
        return usage_error(
            fmt::format("Unexpected value '{}' for '{}' found; no more were expected",
                        *token.attached, display),
            &definition);
      }
      // A flag added to the table needs a line here as well, or it would be accepted without
      // effect.
      if (option.long_name == "names") cli.command.names_only = true;
      if (option.long_name == "missing") cli.command.missing = true;
      if (option.long_name == "similar") cli.command.similar = true;
      // Null wins in either order, so after the loop it is enough to test for Null and look for
      // json among the options seen.
      if (option.long_name == "null") cli.command.find.output = FindOutput::Null;
      if (option.long_name == "json" && cli.command.find.output != FindOutput::Null) {
        cli.command.find.output = FindOutput::Json;
      }
      continue;
    }
    std::string_view value;
    // An attached value is taken as it is, even when it begins with "-" or is empty. Otherwise the
    // next word is used up by the increment of `i`, so the loop does not read it again as an
    // option.
    if (token.attached) {
      value = *token.attached;
    } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
      value = args[++i];
    } else if (i + 1 < args.size() && is_help(args[i + 1])) {
      return print(command_help(definition));
    } else if (i + 1 < args.size() && is_version(args[i + 1])) {
      return print(version_text());
    } else {
      return usage_error(
          fmt::format("The argument '{}' requires a value but none was supplied", display),
          &definition);
    }
    if (option.value == Value::Utf8Path && !is_valid_utf8(value)) {
      return usage_error(
          fmt::format("Invalid value for '{}': the path is not valid UTF-8", display), &definition);
    }
    // The two searching commands gather their values in cli.command.find, where `-n` may add
    // several collections. The others have one name and one path.
    if (definition.kind == CommandKind::Find || definition.kind == CommandKind::Duplicates) {
      if (auto problem = apply_find_option(option.long_name, value, cli.command.find)) {
        return usage_error(fmt::format("Invalid value '{}' for '{}': {}", value, display, *problem),
                           &definition);
      }
    } else if (option.long_name == "name") {
      cli.command.name = std::string(value);
    } else {
      // Everything but the name lands here. That suits commands whose only other value is a path;
      // a new option with a value needs its own branch before this one.
      cli.command.path = std::string(value);
    }
  }
  // Checked after the loop so that the order of the two flags does not matter.
  if (cli.command.find.output == FindOutput::Null &&
      std::find_if(seen.begin(), seen.end(), [](const OptionDefinition* option) {
        return option->long_name == "json";
      }) != seen.end()) {
    return usage_error("The argument '--json' cannot be used with '--null'", &definition);
  }
  // Only presence counts: "--name=" satisfies a required name with an empty text.
  for (const OptionDefinition& option : definition.options) {
    if (option.need == Need::Required &&
        std::find(seen.begin(), seen.end(), &option) == seen.end()) {
      return usage_error(
          fmt::format("The following required argument was not provided: {}", option.long_name),
          &definition);
    }
  }
  return cli;
}

}  // namespace

std::string version_text() {
  return fmt::format("{} {}\nbranch: {}\ncommit_hash: {}\nbuild_env: {}\n", kProgram,
                     build::kVersion, build::kBranch, build::kCommitHash, build::kBuildEnv);
}

// args[0] is the program's own name, so the words start at 1. The loop ends at the first word that
// is not a flag, which must be "help" or a command.
std::variant<Cli, ParseExit> parse_arguments(std::span<const std::string_view> args) {
  // A bare call gets the full help, but as an error with status 2, so a script that forgot the
  // subcommand notices.
  if (args.size() <= 1) return ParseExit{top_help(), ParseExit::Stream::Err, 2};
  Cli cli;
  unsigned verbose = 0;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (is_help(arg)) return print(top_help());
    if (is_version(arg)) return print(version_text());
    if (arg == "--verbose") {
      ++verbose;
      continue;
    }
    // Short flags may be grouped: -vv counts twice.
    if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-' &&
        arg.find_first_not_of('v', 1) == std::string_view::npos) {
      // The dash is not counted: "-vv" has three characters and adds 2. A mixed group such as
      // "-vx" does not get here and is refused below.
      verbose += static_cast<unsigned>(arg.size() - 1);
      continue;
    }
    if (arg.starts_with('-')) {
      return usage_error(
          fmt::format("Found argument '{}' which wasn't expected, or isn't valid in this context",
                      arg),
          nullptr);
    }
    // Capped before narrowing to eight bits, where a count of 256 would become 0.
    cli.verbose = static_cast<std::uint8_t>(std::min(verbose, 255u));
    const auto rest = args.subspan(i + 1);
    if (arg == "help") {
      if (rest.empty()) return print(top_help());
      // Only the first word after "help" is looked at; "help find" prints the same text as "find
      // --help".
      if (const CommandDefinition* definition = find_command(rest[0]))
        return print(command_help(*definition));
      if (rest[0] == "help") return print(top_help());
      return usage_error(fmt::format("The subcommand '{}' wasn't recognized", rest[0]), nullptr);
    }
    const CommandDefinition* definition = find_command(arg);
    if (definition == nullptr) {
      return usage_error(fmt::format("The subcommand '{}' wasn't recognized", arg), nullptr);
    }
    return parse_command(*definition, rest, cli);
  }
  // Reached when verbosity flags were all there was, as in "plimo-cli -v".
  return usage_error("A subcommand is required but one was not provided.", nullptr);
}

// Gives the first or the last instant the text covers, or nothing when its form or one of its
// fields is wrong. For "2024-05-01" these are 00:00:00 and 23:59:59.999999999 of that day.
std::optional<DateTime> parse_date_bound(std::string_view text, DateBound bound) {
  using namespace std::chrono;
  // YYYY-MM-DD, then optionally [ T]HH:MM, then optionally :SS.
  if (text.size() != 10 && text.size() != 16 && text.size() != 19) return std::nullopt;
  const auto year_digits = digits_at(text, 0, 4);
  const auto month_digits = digits_at(text, 5, 2);
  const auto day_digits = digits_at(text, 8, 2);
  if (!year_digits || !month_digits || !day_digits || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  const year_month_day date{year{*year_digits}, month{static_cast<unsigned>(*month_digits)},
                            day{static_cast<unsigned>(*day_digits)}};
  // The calendar decides here: 2024-02-29 passes, 2023-02-29 does not.
  if (!date.ok()) return std::nullopt;
  int hour = 0;
  int minute = 0;
  int second = 0;
  // The length of the smallest unit written: a day at first, narrowed to a minute and then a
  // second as more fields are found. "12:30" thus runs to the end of that minute.
  seconds span = days(1);
  if (text.size() > 10) {
    const auto hour_digits = digits_at(text, 11, 2);
    const auto minute_digits = digits_at(text, 14, 2);
    // Hour 24 and, further down, second 60 are refused, so midnight has to be written as 00:00 of
    // the next day.
    if ((text[10] != ' ' && text[10] != 'T') || text[13] != ':' || !hour_digits || !minute_digits ||
        *hour_digits > 23 || *minute_digits > 59) {
      return std::nullopt;
    }
    hour = *hour_digits;
    minute = *minute_digits;
    span = minutes(1);
  }
  if (text.size() > 16) {
    const auto second_digits = digits_at(text, 17, 2);
    if (text[16] != ':' || !second_digits || *second_digits > 59) return std::nullopt;
    second = *second_digits;
    span = seconds(1);
  }
  const DateTime first = make_date_time(date, hours(hour), minutes(minute), seconds(second));
  if (bound == DateBound::First) return first;
  // The last instant the text names; past the last representable time, that time. A span
  // that ends before the earliest representable time gives that time, which as an upper bound
  // matches nothing (see FindCriteria).
  const DateTime next = make_date_time(date, hours(hour), minutes(minute), seconds(second) + span);
  // Subtracting from the earliest time would overflow, and the latest would lose its last
  // nanosecond, so both limits are returned as they are.
  if (next == DateTime::max() || next == DateTime::min()) return next;
  return next - nanoseconds(1);
}

// Copies the internal table into the public types, so that a caller can list commands and options
// without access to the parser's definitions.
std::vector<CommandHelp> command_table() {
  std::vector<CommandHelp> table;
  for (const CommandDefinition& definition : commands()) {
    CommandHelp& command = table.emplace_back(CommandHelp{definition.name, definition.help, {}});
    for (const OptionDefinition& option : definition.options) {
      command.options.push_back(OptionHelp{option.short_name, option.long_name, option.value_name,
                                           option.help, option.need == Need::Required,
                                           option.repeat == Repeat::Many});
    }
  }
  // Added by hand and last, as in top_help, because commands() does not hold it.
  table.push_back(CommandHelp{"help", kHelpCommandHelp, {}});
  return table;
}

std::vector<OptionHelp> program_options() {
  // The last two values say that the option is not required and may be repeated. Help and version
  // are not listed here.
  return {OptionHelp{'v', "verbose", "", kVerboseHelp, false, true}};
}

}  // namespace plimo::cli
