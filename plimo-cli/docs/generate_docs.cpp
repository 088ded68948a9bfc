// Writes the manual page and the bash, zsh and fish completions of plimo-cli from templates
// and from the command table that the program's parser reads, so that none of them can
// disagree with --help.
//
//   plimo-cli-docs TEMPLATE_DIR OUTPUT_DIR

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.hpp"
#include "cli/build_info.hpp"

namespace {

namespace fs = std::filesystem;
using plimo::cli::CommandHelp;
using plimo::cli::OptionHelp;

// Turns the command table of the parser into text fragments, one set each for roff, bash, zsh and
// fish, and puts them in place of the marks of four templates. main checks the two arguments and
// calls generate, which builds the fragments first and then reads, fills and writes one template
// after another. The shell fragments share value_kind, which decides what is offered for an
// option's value, and option_words, which fixes the order of its spellings. Failures travel as
// exceptions up to main, which turns them into an exit status.
constexpr std::string_view kProgram = "plimo-cli";

// Every level of the command line has these two, after its own options.
const std::vector<OptionHelp>& standard_options() {
  // Built on the first call and returned by reference, so that the begin() and end() that
  // with_standard takes from two separate calls belong to the same vector. The empty value names
  // make value_kind answer None for both.
  static const std::vector<OptionHelp> options{
      OptionHelp{'h', "help", "", "Print help", false, false},
      OptionHelp{'V', "version", "", "Print version", false, false},
  };
  return options;
}

// What a shell offers for an option's value.
enum class ValueKind { None, Text, Collection, Directory };

// Goes by the option's long name and the command it belongs to, as the table itself does not say
// what a value stands for. The test for an empty value name comes first, so a plain switch is None
// whatever it is called. A "name" option that takes a value is Text under init and Collection
// under, say, update.
ValueKind value_kind(const CommandHelp& command, const OptionHelp& option) {
  if (option.value_name.empty()) return ValueKind::None;
  if (option.long_name == "path") return ValueKind::Directory;
  // init names a new catalogue and add a new collection: only the others name an existing one.
  if (option.long_name == "name" && command.name != "init" && command.name != "add") {
    return ValueKind::Collection;
  }
  return ValueKind::Text;
}

// Sentences the help line is too short for, shown under a command in the manual page.
const std::map<std::string_view, std::string_view>& command_notes() {
  // The keys must equal the command names of the table: man_commands looks each command up here,
  // and one without an entry simply gets no extra paragraph. The texts are plain, not roff;
  // escaping and line breaks are added when they are written out. They do not pass through
  // sentence, so each has to bring its own final full stop.
  static const std::map<std::string_view, std::string_view> notes{
      {"init",
       "Creates the catalogue and records its name. It fails when the catalogue exists already."},
      {"list",
       "Writes one log line per collection, with its name and its directory, to standard error."},
      {"add",
       "Registers the directory as a collection without reading it: its files enter the "
       "catalogue with the next update. A relative path is taken from the current directory."},
      {"update",
       "Brings the collection in line with its directory: files that are gone leave the "
       "catalogue with their thumbnails, new images, videos and GPX tracks are read and added, "
       "and the ratings, labels and keywords of files whose XMP sidecar came, changed or went "
       "are read again. "
       "With a path, only that subfolder of the collection is walked."},
      {"thumbnails", "Renders a small AVIF thumbnail of every file of the collection."},
      {"metadata",
       "Reads every file of the collection again and stores what changed. With a path, only "
       "the files in that subfolder are read."},
      {"remove",
       "Removes the collection and its thumbnails from the catalogue. The media files stay."},
      {"open",
       "Opens the full-screen browser over the whole catalogue (see BROWSER KEYS). With no "
       "collection in the catalogue it says so and ends."},
      {"find",
       "Writes the paths of the files that meet every criterion given, earlier files first and "
       "files of the same time by path, for scripts and pipes. The criteria mean what the "
       "fields of the browser's Search tab mean; unlike the tab, a value that does not parse is "
       "a usage error. Times are the catalogue's local times; --from and --to include the whole "
       "day, minute or second they name. By default each path is one line, escaped as list "
       "--names escapes names. With --null the paths are written as they are, each followed by "
       "a NUL byte, for xargs -0. With --json each file is one line holding a JSON object with "
       "the members path, collection, name, time (ISO 8601), type (image, video, panoramic or "
       "gpx), position (latitude, longitude), place (city, department, region, country), "
       "resolution (width, height), duration_ms and thumbnail, the last five null when the file "
       "has none, then rating (-1 rejected, 0 to 5 stars, null when none was given), label and "
       "keywords (arrays of texts). The JSON is ASCII: every other character is written as a \\u "
       "escape, and a "
       "byte that is not UTF-8 as U+FFFD, in which case a member of the same name ending in "
       "_base64 follows with the exact bytes. Finding nothing is no failure."},
      {"duplicates",
       "Writes the groups of files that are duplicates of each other, across the collections "
       "given (every collection when none is), one group after another, an empty line between "
       "two groups. By default a group holds files whose bytes are identical: files of the "
       "same size are read and their SHA-256 digests compared; empty files are left out. With "
       "--similar a group holds pictures that look the same: the same picture resized, saved "
       "again at another quality, converted to another format, stripped of its tags, cropped by "
       "a few percent a side or made lighter or darker, exact copies included; photos of one "
       "scene taken a moment apart are not similar unless they are nearly identical. Videos and "
       "tracks take part in exact groups only. The file to keep comes first in its group: the "
       "one with the most pixels, then the earliest time, then the shortest path. Paths are "
       "escaped as list --names escapes names. With --null every path is followed by a NUL "
       "byte and every group by one more NUL byte. With --json each group is one line holding "
       "a JSON object with the members kind (exact or similar) and files, each file with its "
       "path, collection, size in bytes, time, resolution (width, height, or null) and, in a "
       "similar group, its distance to the first file. What is read is kept in the catalogue "
       "with the size and modification time of the file, so a second run reads only the "
       "files that changed. It never moves, changes or deletes a file. Finding nothing is no "
       "failure."},
  };
  return notes;
}

// Works on a copy, so the parser's table stays whole. man_synopsis uses it because help takes a
// command name instead of options and gets a usage line written by hand.
std::vector<CommandHelp> commands_without_help() {
  std::vector<CommandHelp> commands = plimo::cli::command_table();
  std::erase_if(commands, [](const CommandHelp& command) { return command.name == "help"; });
  return commands;
}

// Keeps help in the list, unlike commands_without_help. Besides the bash template's list of
// commands, it supplies the words offered after "help" in bash and fish.
std::string command_names() {
  std::string names;
  for (const CommandHelp& command : plimo::cli::command_table()) {
    if (!names.empty()) names += ' ';
    names += command.name;
  }
  return names;
}

// ---- roff

// Text for roff: backslashes written as \e, each sentence on a line of its own (roff ends a
// sentence at the end of a line), and a dot or quote at the start of a line kept from being
// read as a request.
std::string roff(std::string_view text) {
  // The output is built one character at a time and only its end is inspected, so a line break
  // made here counts as a line start just like one that was in the input.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      out += "\\e";
    } else if (c == ' ' && i > 0 && text[i - 1] == '.') {
      // Only a space directly after a full stop becomes a line break: "One. Two" gives two lines,
      // while "a.b" stays as it is. The test i > 0 keeps text[i - 1] inside the text when the
      // first character is a space.
      out += '\n';
    } else {
      out += c;
    }
    // Looks at the character just added. The two comparisons with the whole output cover the very
    // first character, which has no line break before it. The zero-width \& goes in front of the
    // dot or quote, so "Ends. .xmp" becomes "Ends." and, on the next line, "\&.xmp".
    if ((out.ends_with("\n.") || out.ends_with("\n'")) || out == "." || out == "'") {
      out.insert(out.size() - 1, "\\&");
    }
  }
  return out;
}

// A command-line word in roff: its hyphens are minus signs, so that the word can be copied.
std::string roff_word(std::string_view text) {
  // Escapes through roff first and replaces the hyphens afterwards. In the other order roff would
  // see the backslash of "\-" and turn it into "\e-", which prints a backslash.
  std::string out;
  for (const char c : roff(text)) {
    if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// Adds the full stop that help lines such as "Print help" lack, and leaves one that is there
// alone. An empty help stays empty instead of becoming a lone dot.
std::string sentence(std::string_view help) {
  std::string text = roff(help);
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

// "\fB\-n\fR \fINAME\fR"
std::string roff_option_usage(const OptionHelp& option) {
  // The synopsis shows one spelling per option, the short one when there is one; roff_option_item
  // lists both.
  std::string text = option.short_name != 0
                         ? fmt::format("\\fB\\-{}\\fR", option.short_name)
                         : fmt::format("\\fB\\-\\-{}\\fR", roff_word(option.long_name));
  if (!option.value_name.empty()) text += fmt::format(" \\fI{}\\fR", roff(option.value_name));
  // Brackets mark an option that may be left out, and the dots of a repeatable one follow outside
  // them. An optional, repeatable -n with the value NAME gives "[\fB\-n\fR \fINAME\fR]...".
  text = option.required ? text : "[" + text + "]";
  return option.repeatable ? text + "..." : text;
}

// Builds a .TP item, in which roff takes the first line after the request as the tag and what
// follows as the indented text. The label must therefore stay on one line. The item ends with a
// newline, so that the next request starts a line of its own.
std::string roff_option_item(const OptionHelp& option) {
  std::string label;
  if (option.short_name != 0) label = fmt::format("\\fB\\-{}\\fR, ", option.short_name);
  label += fmt::format("\\fB\\-\\-{}\\fR", roff_word(option.long_name));
  if (!option.value_name.empty()) label += fmt::format(" \\fI{}\\fR", roff(option.value_name));
  std::string help = sentence(option.help);
  // Each remark starts on a new line because roff recognises the end of a sentence there; sentence
  // has already closed the help text with a full stop.
  if (option.required) help += "\nRequired.";
  if (option.repeatable) help += "\nMay be given more than once.";
  return fmt::format(".TP\n{}\n{}\n", label, help);
}

// Writes one usage line per command. Roff would otherwise fill them all into one paragraph, so
// each is followed by a .br request, except the last, after which the template goes on.
std::string man_synopsis() {
  std::string text;
  for (const CommandHelp& command : commands_without_help()) {
    text += fmt::format("\\fB{}\\fR [\\fB\\-v\\fR]... \\fB{}\\fR", roff_word(kProgram),
                        roff_word(command.name));
    for (const OptionHelp& option : command.options) text += " " + roff_option_usage(option);
    text += "\n.br\n";
  }
  text += fmt::format("\\fB{}\\fR \\fBhelp\\fR [\\fIcommand\\fR]\n.br\n", roff_word(kProgram));
  text += fmt::format("\\fB{}\\fR [\\fIcommand\\fR] \\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR",
                      roff_word(kProgram));
  return text;
}

std::string man_program_options() {
  std::string text;
  for (const OptionHelp& option : plimo::cli::program_options()) text += roff_option_item(option);
  for (const OptionHelp& option : standard_options()) text += roff_option_item(option);
  // Each item ends with a newline, and the last one is dropped so that the value ends with its
  // text and the template decides what follows the mark. The other builders that end with this
  // test do it for the same reason.
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

// Gives each command, help included, a subsection: its help as a sentence, then its note if it has
// one, then its options. The options shared by all levels are left to man_program_options, so they
// are not repeated under each command.
std::string man_commands() {
  std::string text;
  for (const CommandHelp& command : plimo::cli::command_table()) {
    text += fmt::format(".SS {}\n{}\n", roff_word(command.name), sentence(command.help));
    if (const auto note = command_notes().find(command.name); note != command_notes().end()) {
      text += roff(note->second) + "\n";
    }
    for (const OptionHelp& option : command.options) text += roff_option_item(option);
  }
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

// ---- shells

// A text inside single quotes of bash, zsh or fish.
std::string single_quoted(std::string_view text) {
  // No character can be escaped inside single quotes in bash or zsh, so a quote closes the string,
  // adds an escaped quote and opens the string again: "it's" becomes 'it'\''s'.
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The short spelling comes first when there is one, and the long one is always last.
// zsh_option_spec relies on this: two words mean short then long, a single word is the long one.
std::vector<std::string> option_words(const OptionHelp& option) {
  std::vector<std::string> words;
  if (option.short_name != 0) words.push_back(fmt::format("-{}", option.short_name));
  words.push_back(fmt::format("--{}", option.long_name));
  return words;
}

std::string joined_words(const std::vector<OptionHelp>& options) {
  std::string text;
  for (const OptionHelp& option : options) {
    for (const std::string& word : option_words(option)) {
      if (!text.empty()) text += ' ';
      text += word;
    }
  }
  return text;
}

// Takes the list by value, so the options of the command table are not changed when the standard
// ones are appended.
std::vector<OptionHelp> with_standard(std::vector<OptionHelp> options) {
  options.insert(options.end(), standard_options().begin(), standard_options().end());
  return options;
}

// Makes case branches whose patterns join the command and the option word, such as 'update
// --name', since the same option can take different values under different commands. Patterns are
// first gathered by kind, so each kind that occurs gives one branch with its alternatives
// separated by " | ".
std::string bash_value_cases() {
  std::map<ValueKind, std::vector<std::string>> patterns;
  for (const CommandHelp& command : plimo::cli::command_table()) {
    for (const OptionHelp& option : command.options) {
      const ValueKind kind = value_kind(command, option);
      // Options without a value need no branch. Skipping them also keeps None out of the map, for
      // which actions.at would throw below.
      if (kind == ValueKind::None) continue;
      for (const std::string& word : option_words(option)) {
        patterns[kind].push_back(single_quoted(fmt::format("{} {}", command.name, word)));
      }
    }
  }
  // Text returns with no suggestions. For directories, compopt tells bash that the candidates are
  // file names, and its error output is discarded. The code uses $cur and _plimo_cli_collections,
  // which are not defined in this fragment, so the template around it must provide them.
  const std::map<ValueKind, std::string_view> actions{
      {ValueKind::Text, "return"},
      {ValueKind::Collection, "_plimo_cli_collections \"$cur\"\n            return"},
      {ValueKind::Directory,
       "compopt -o filenames 2>/dev/null\n"
       "            mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")\n"
       "            return"},
  };
  std::string text;
  for (const auto& [kind, list] : patterns) {
    std::string alternatives;
    for (const std::string& pattern : list) {
      if (!alternatives.empty()) alternatives += " | ";
      alternatives += pattern;
    }
    text += fmt::format("        {})\n            {} ;;\n", alternatives, actions.at(kind));
  }
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

std::string bash_option_cases() {
  std::string text;
  for (const CommandHelp& command : plimo::cli::command_table()) {
    // After help come command names, not options; the other commands offer their own options and
    // the standard ones.
    const std::string words =
        command.name == "help" ? command_names() : joined_words(with_standard(command.options));
    text += fmt::format("        {}) words={} ;;\n", command.name, single_quoted(words));
  }
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

// A text inside the brackets of a zsh _arguments description, itself in single quotes.
std::string zsh_description(std::string_view text) {
  // A bare closing bracket would end the description early, so "a [b]" becomes "a \[b\]". Single
  // quotes are left alone here, because zsh_option_spec quotes the finished text.
  std::string out;
  for (const char c : text) {
    if (c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Assembles a spec for _arguments from three parts: what the option excludes, its spellings, and
// its description with the completion of its value.
std::string zsh_option_spec(const CommandHelp& command, const OptionHelp& option) {
  const std::vector<std::string> words = option_words(option);
  const bool takes_value = !option.value_name.empty();
  std::string exclusion;
  if (option.long_name == "help" || option.long_name == "version") {
    // "(- *)" stops offering other options and arguments once help or version is given. A leading
    // "*" lets an option be repeated. Otherwise the option's own spellings are listed, as in "(-n
    // --name)", so that using one removes both from the suggestions.
    exclusion = "(- *)";
  } else if (option.repeatable) {
    exclusion = "*";
  } else {
    for (const std::string& word : words) {
      exclusion += exclusion.empty() ? "(" : " ";
      exclusion += word;
    }
    exclusion += ")";
  }
  std::string tail = fmt::format("[{}]", zsh_description(option.help));
  switch (value_kind(command, option)) {
    case ValueKind::None:
      break;
    case ValueKind::Text:
      // The part after the second colon is the action. A single blank shows the value name as a
      // hint but offers no matches, while the cases below name a function that supplies them.
      tail += fmt::format(":{}: ", option.value_name);
      break;
    case ValueKind::Collection:
      tail += fmt::format(":{}:_plimo_cli_collections", option.value_name);
      break;
    case ValueKind::Directory:
      tail += fmt::format(":{}:_files -/", option.value_name);
      break;
  }
  if (words.size() == 1) {
    return single_quoted(exclusion + words[0] + (takes_value ? "=" : "") + tail);
  }
  // The braces must stay outside the quotes, so that zsh expands them into one spec for each
  // spelling: '(-n --name)'{-n+,--name=}'[...]'. The "+" lets a value follow the short option
  // directly or as the next word, and "=" allows --name=value as well as a separate word.
  const std::string names = fmt::format("{{{},{}}}", words[0] + (takes_value ? "+" : ""),
                                        words[1] + (takes_value ? "=" : ""));
  return fmt::format("{}{}{}", single_quoted(exclusion), names, single_quoted(tail));
}

std::string zsh_program_options() {
  // value_kind and zsh_option_spec need a command, so the program itself takes that place. Its
  // name is neither init nor add, hence the exceptions for those two do not apply.
  const CommandHelp top{kProgram, "", {}};
  std::string text;
  for (const OptionHelp& option : with_standard(plimo::cli::program_options())) {
    // Each line ends with a continuation backslash, the last one too, since only the final newline
    // is removed below. The template must therefore break the line right after the mark and carry
    // on the same shell command there.
    text += fmt::format("    {} \\\n", zsh_option_spec(top, option));
  }
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

std::string zsh_commands() {
  std::string text;
  for (const CommandHelp& command : plimo::cli::command_table()) {
    // "name:description" is the form that _describe reads. The pair is quoted as a whole, so
    // blanks and quotes in the help text stay within one array element.
    text +=
        fmt::format("    {}\n", single_quoted(fmt::format("{}:{}", command.name, command.help)));
  }
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

std::string zsh_option_cases() {
  std::string text;
  for (const CommandHelp& command : plimo::cli::command_table()) {
    if (command.name == "help") {
      // Help completes command names from an array called commands, which the surrounding template
      // has to define, and takes no options, not even the standard ones.
      text +=
          "        (help)\n          _describe -t commands 'plimo-cli command' commands && "
          "ret=0\n          ;;\n";
      continue;
    }
    text += fmt::format("        ({})\n          _arguments -s", command.name);
    for (const OptionHelp& option : with_standard(command.options)) {
      // The continuation is written before each spec, not after it, so the last spec is followed
      // directly by "&& ret=0", which records that something matched.
      text += fmt::format(" \\\n            {}", zsh_option_spec(command, option));
    }
    text += " && ret=0\n          ;;\n";
  }
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

// Writes one complete line, with its newline. An empty condition leaves out -n, which makes the
// option available everywhere on the command line.
std::string fish_option(std::string_view condition, const CommandHelp& command,
                        const OptionHelp& option) {
  std::string line = fmt::format("complete -c {}", kProgram);
  if (!condition.empty()) line += fmt::format(" -n {}", single_quoted(condition));
  if (option.short_name != 0) line += fmt::format(" -s {}", option.short_name);
  line += fmt::format(" -l {}", option.long_name);
  switch (value_kind(command, option)) {
    case ValueKind::None:
      break;
    case ValueKind::Text:
      // -x says that the option needs a value and that fish should not suggest files for it. The
      // cases below add their own candidates with -a; the quoted command in parentheses is run
      // when completion is asked for, not when the script is loaded.
      line += " -x";
      break;
    case ValueKind::Collection:
      line += " -x -a '(__plimo_cli_collections)'";
      break;
    case ValueKind::Directory:
      line += " -x -a '(__fish_complete_directories (commandline -ct))'";
      break;
  }
  return line + fmt::format(" -d {}\n", single_quoted(option.help));
}

std::string fish_completions() {
  const CommandHelp top{kProgram, "", {}};
  std::string text;
  // Program options are offered only until a subcommand has been typed. The standard ones are
  // written once without a condition, which covers every level, so the loops over commands use
  // command.options without with_standard.
  for (const OptionHelp& option : plimo::cli::program_options()) {
    text += fish_option("__fish_use_subcommand", top, option);
  }
  for (const OptionHelp& option : standard_options()) text += fish_option("", top, option);
  for (const CommandHelp& command : plimo::cli::command_table()) {
    text += fmt::format("complete -c {} -n __fish_use_subcommand -a {} -d {}\n", kProgram,
                        command.name, single_quoted(command.help));
  }
  for (const CommandHelp& command : plimo::cli::command_table()) {
    const std::string condition = fmt::format("__fish_seen_subcommand_from {}", command.name);
    if (command.name == "help") {
      // A quoted list given to -a is split at its blanks, so each command name becomes a candidate
      // of its own.
      text += fmt::format("complete -c {} -n {} -a {}\n", kProgram, single_quoted(condition),
                          single_quoted(command_names()));
      continue;
    }
    for (const OptionHelp& option : command.options) {
      text += fish_option(condition, command, option);
    }
  }
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

// ---- files

std::string read_text(const fs::path& path) {
  // Only a failure to open is reported. An empty template gives an empty string: copying nothing
  // sets the failure flag of the string stream alone, which does not affect str().
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(fmt::format("cannot read {}", path.native()));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The template with each @MARK@ (capitals and underscores) replaced. A mark without a value is
// an error, so that a typo in a template cannot reach the installed file.
std::string fill(const std::string& text, const std::map<std::string, std::string>& values,
                 const fs::path& name) {
  // done is the end of the template text already copied, and at is the "@" being examined. Values
  // go straight to the output and are not searched again, so an "@" inside a help text cannot
  // start a mark.
  std::string out;
  std::size_t done = 0;
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
    const std::size_t end = text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_", at + 1);
    // An "@" that does not open a complete mark is ordinary text. The search resumes right after
    // it, so in "a@b @COMMANDS@" the first "@" is kept and the second still opens the mark. The
    // test for npos must come before text[end] is read.
    if (end == at + 1 || end == std::string::npos || text[end] != '@') continue;
    const std::string mark = text.substr(at + 1, end - at - 1);
    const auto value = values.find(mark);
    if (value == values.end()) {
      throw std::runtime_error(fmt::format("{}: no value for @{}@", name.native(), mark));
    }
    out.append(text, done, at - done);
    out += value->second;
    // Copying goes on after the closing "@", and the search too: at stands on that sign and the
    // loop adds one. The closing sign of one mark can thus not open the next.
    done = end + 1;
    at = end;
  }
  out.append(text, done);
  return out;
}

void write_text(const fs::path& path, const std::string& text) {
  // The text goes to a neighbouring file first and is renamed once complete, so a failed write
  // leaves an earlier target as it was. Sharing the directory keeps both names on one file system,
  // which rename needs.
  const fs::path partial = path.native() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes what is still buffered, so a full disk may show only here. A failed open or
    // write also leaves the stream in a failed state, so the one check below covers all three.
    out.close();
    if (!out) throw std::runtime_error(fmt::format("cannot write {}", partial.native()));
  }
  fs::rename(partial, path);
}

void generate(const fs::path& templates, const fs::path& output) {
  fs::create_directories(output);

  // The keys are the mark names without their "@" signs; fill throws when a template uses one that
  // is not listed for it. All the values are computed while this array is built, before a template
  // is read or an output replaced.
  const struct {
    std::string_view source;
    std::string_view target;
    std::map<std::string, std::string> values;
  } files[] = {
      {"plimo-cli.1.in",
       "plimo-cli.1",
       {{"VERSION", plimo::cli::build::kVersion},
        {"SYNOPSIS", man_synopsis()},
        {"PROGRAM_OPTIONS", man_program_options()},
        {"COMMANDS", man_commands()}}},
      {"plimo-cli.bash.in",
       "plimo-cli.bash",
       {{"PROGRAM_OPTIONS", joined_words(with_standard(plimo::cli::program_options()))},
        {"COMMANDS", command_names()},
        {"VALUE_CASES", bash_value_cases()},
        {"OPTION_CASES", bash_option_cases()}}},
      {"plimo-cli.zsh.in",
       "_plimo-cli",
       {{"PROGRAM_OPTIONS", zsh_program_options()},
        {"COMMANDS", zsh_commands()},
        {"OPTION_CASES", zsh_option_cases()}}},
      {"plimo-cli.fish.in", "plimo-cli.fish", {{"COMPLETIONS", fish_completions()}}},
  };

  // The files are handled one by one: if a later template fails, the outputs before it have
  // already been replaced.
  for (const auto& file : files) {
    const fs::path source = templates / file.source;
    write_text(output / file.target, fill(read_text(source), file.values, source));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The count includes the program's own name, so exactly two directories are expected. Wrong
  // usage ends with status 2, to be told apart from the 1 of a failed run.
  if (argc != 3) {
    std::fputs("usage: plimo-cli-docs TEMPLATE_DIR OUTPUT_DIR\n", stderr);
    return 2;
  }
  try {
    generate(argv[1], argv[2]);
    return 0;
  } catch (const std::exception& error) {
    // Both handlers only print the reason and then fall through to the return of 1 below, so the
    // build step that runs this program can notice the failure.
    std::fprintf(stderr, "plimo-cli-docs: %s\n", error.what());
  } catch (...) {
    std::fputs("plimo-cli-docs: unknown failure\n", stderr);
  }
  return 1;
}
