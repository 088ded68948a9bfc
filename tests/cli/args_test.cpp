/*
 * Checks the command line parser from the outside: words go in through one helper, and out comes a
 * variant holding either the parsed command or an exit with a status, a stream and a text. Most
 * tests run a table of cases, with a trace naming the words so that a failure points to its case.
 * Accepted lines are compared field by field, while refused ones are matched by status and often
 * by a fragment of the message. Help, version and date bounds are checked as well, and the command
 * table is fed back to the parser to show that the two agree.
 */
#include "cli/args.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

namespace plimo::cli {
namespace {

// Puts the program name in front, as the parser expects it first, so the cases list only what
// follows it. The words are views: the strings behind them must live until the call returns.
std::variant<Cli, ParseExit> parse(std::vector<std::string_view> args) {
  args.insert(args.begin(), "plimo-cli");
  return parse_arguments(args);
}

TEST(ArgsTest, AcceptedCommandLines) {
  struct Case {
    std::vector<std::string_view> args;
    std::uint8_t verbose;
    CommandKind kind;
    std::string name;
    std::optional<std::string> path;
  };

  // The cases cover a value as a separate word, after an equals sign and attached to the short
  // option. Attached values may begin with a dash, so -n-dash names "-dash" and --name=--help
  // names "--help"; a lone dash is a value even as a separate word. Verbosity adds up: -vv and
  // --verbose give 3. A name that was not given reads as empty, just like one given as empty,
  // while a missing path is nullopt.
  const Case cases[] = {
      {{"init", "-n", "Cat"}, 0, CommandKind::Init, "Cat", std::nullopt},
      {{"init", "--name", ""}, 0, CommandKind::Init, "", std::nullopt},
      {{"-v", "list"}, 1, CommandKind::List, "", std::nullopt},
      {{"-vv", "--verbose", "list"}, 3, CommandKind::List, "", std::nullopt},
      {{"add", "--path=/photos", "--name=Holidays"}, 0, CommandKind::Add, "Holidays", "/photos"},
      {{"add", "-nA", "-p", "rel/dir"}, 0, CommandKind::Add, "A", "rel/dir"},
      {{"update", "-n", "A"}, 0, CommandKind::Update, "A", std::nullopt},
      {{"update", "-n", "A", "-p", "sub"}, 0, CommandKind::Update, "A", "sub"},
      {{"metadata", "-n", "A", "-p", "/x"}, 0, CommandKind::Metadata, "A", "/x"},
      {{"thumbnails", "-n", "A"}, 0, CommandKind::Thumbnails, "A", std::nullopt},
      {{"remove", "-n-dash"}, 0, CommandKind::Remove, "-dash", std::nullopt},
      {{"remove", "--name=--help"}, 0, CommandKind::Remove, "--help", std::nullopt},
      {{"remove", "-n", "-"}, 0, CommandKind::Remove, "-", std::nullopt},
      {{"open"}, 0, CommandKind::Open, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto result = parse(c.args);
    // The streamed operand is evaluated only when the assertion fails, so std::get<ParseExit> does
    // not throw on an accepted line. The same pattern is used in the tests below.
    ASSERT_TRUE(std::holds_alternative<Cli>(result)) << std::get<ParseExit>(result).text;
    const Cli& cli = std::get<Cli>(result);
    EXPECT_EQ(cli.verbose, c.verbose);
    EXPECT_EQ(cli.command.kind, c.kind);
    EXPECT_EQ(cli.command.name, c.name);
    EXPECT_EQ(cli.command.path, c.path);
  }
}

TEST(ArgsTest, RejectedCommandLinesExitWithTwoAndTheReason) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view message;
  };

  // Here -n -dash is refused although the attached -n-dash is accepted above, and -v is refused
  // after the subcommand although it counts before it. The last literal is split because a hex
  // escape takes in as many hex digits as follow: without the break, the 2 of "2J" would become
  // part of the escape.
  const Case cases[] = {
      {{"add", "-n", "A"}, "The following required argument was not provided: path"},
      {{"init"}, "The following required argument was not provided: name"},
      {{"update"}, "The following required argument was not provided: name"},
      {{"frobnicate"}, "The subcommand 'frobnicate' wasn't recognized"},
      {{"-v"}, "A subcommand is required but one was not provided."},
      {{"list", "-v"}, "Found argument '-v'"},
      {{"list", "--bogus"}, "Found argument '--bogus'"},
      {{"init", "-n"}, "requires a value"},
      {{"remove", "-n", "-dash"}, "requires a value"},  // an option is never taken as a value
      {{"add", "-n", "--path", "/x"}, "requires a value"},
      {{"init", "-n", "a", "-n", "b"}, "was provided more than once"},
      {{"add", "-n", "A", "-p", "\xff\xfe"}, "not valid UTF-8"},
      // What the user typed is echoed with its control characters escaped, as names are logged.
      {{"fr\x1b[2Job"}, "The subcommand 'fr\\x1b[2Job' wasn't recognized"},
      {{"list", "--b\x1b]0;x\x07"}, "Found argument '--b\\x1b]0;x\\x07'"},
      {{"-\x9b"
        "2J"},
       "Found argument '-\\x9b"
       "2J'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto result = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
    const ParseExit& exit = std::get<ParseExit>(result);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.stream, ParseExit::Stream::Err);
    // The table holds fragments, so the wording around them may change without breaking the test.
    EXPECT_NE(exit.text.find(c.message), std::string::npos) << exit.text;
    EXPECT_NE(exit.text.find("Usage: plimo-cli"), std::string::npos);
    // The raw escape byte must not reach the terminal; the cases that contain one expect the four
    // printable characters \x1b in its place.
    EXPECT_EQ(exit.text.find('\x1b'), std::string::npos) << exit.text;
  }
}

// Asking for help or the version is a success: status 0 on standard output. The last three cases
// put the flag where a value is due, and there it still wins over the missing value; only the form
// with an equals sign, as in --name=--help, makes it a value.
TEST(ArgsTest, HelpAndVersionGoToStandardOutput) {
  for (const auto& args : std::vector<std::vector<std::string_view>>{{"--help"},
                                                                     {"help"},
                                                                     {"help", "add"},
                                                                     {"add", "-h"},
                                                                     {"-V"},
                                                                     {"update", "--version"},
                                                                     {"init", "-n", "--help"},
                                                                     {"init", "--name", "-h"},
                                                                     {"add", "-p", "-V"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const auto result = parse(args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
    EXPECT_EQ(std::get<ParseExit>(result).status, 0);
    EXPECT_EQ(std::get<ParseExit>(result).stream, ParseExit::Stream::Out);
  }
  // The text is moved into a string of its own, because the variant returned by parse is gone at
  // the end of this statement. Had the line been accepted as a command, std::get would throw and
  // fail the test.
  const auto help = std::get<ParseExit>(parse({"help", "update"})).text;
  EXPECT_NE(help.find("Update a collection"), std::string::npos);
  EXPECT_NE(help.find("-p, --path <PATH>  A subfolder path"), std::string::npos);
}

// `list --names` is a flag: it takes no value, and the help shows it without a short form.
TEST(ArgsTest, NamesIsAFlagOfList) {
  const auto names = parse({"list", "--names"});
  ASSERT_TRUE(std::holds_alternative<Cli>(names));
  EXPECT_TRUE(std::get<Cli>(names).command.names_only);
  EXPECT_FALSE(std::get<Cli>(parse({"list"})).command.names_only);

  // A flag is refused when it is given a value, when it is repeated and when it follows a command
  // that does not have it.
  for (const auto& args : std::vector<std::vector<std::string_view>>{
           {"list", "--names=yes"}, {"list", "--names", "--names"}, {"update", "--names"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const auto result = parse(args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
    EXPECT_EQ(std::get<ParseExit>(result).status, 2);
  }

  const auto help = std::get<ParseExit>(parse({"list", "--help"})).text;
  // The line break is part of the match, so the usage line must end right after the flag.
  EXPECT_NE(help.find("Usage: plimo-cli list [--names]\n"), std::string::npos) << help;
  // The six spaces stand where an option with a short form has its indent and "-n, ", which keeps
  // the long names in one column.
  EXPECT_NE(help.find("\n      --names    Print only the names"), std::string::npos) << help;
}

// The table behind the manual page and the completions is the one the parser reads.
TEST(ArgsTest, CommandTableMatchesTheHelp) {
  const std::string top = std::get<ParseExit>(parse({"--help"})).text;
  for (const CommandHelp& command : command_table()) {
    SCOPED_TRACE(command.name);
    EXPECT_NE(top.find(fmt::format("  {}", command.name)), std::string::npos);
    EXPECT_NE(top.find(command.help), std::string::npos);
    // help is listed among the commands, but it has no page of its own to compare, so only its
    // entry in the top-level text is checked.
    if (command.name == "help") continue;
    const std::string help = std::get<ParseExit>(parse({"help", command.name})).text;
    EXPECT_TRUE(help.starts_with(std::string(command.help) + "\n")) << help;
    for (const OptionHelp& option : command.options) {
      EXPECT_NE(help.find(fmt::format("--{}", option.long_name)), std::string::npos);
      EXPECT_NE(help.find(option.help), std::string::npos);
    }
    // The parser takes every option the table lists, all at once.
    // Values of the kinds the options check; --json is left out, as it excludes --null.
    const std::map<std::string_view, std::string> samples{
        {"YEAR", "2020"}, {"MONTH", "7"},         {"DAY", "4"},  {"TYPE", "video"},
        {"MP", "1.5"},    {"DATE", "2020-01-01"}, {"STARS", "3"}};
    std::vector<std::string> words{std::string(command.name)};
    for (const OptionHelp& option : command.options) {
      if (option.long_name == "json") continue;
      words.push_back(fmt::format("--{}", option.long_name));
      if (option.value_name.empty()) continue;
      // An option whose value name is not in the samples is given the word "value". A new option
      // that checks its value therefore needs a sample here, or the parser refuses the whole line
      // and the test fails.
      const auto sample = samples.find(option.value_name);
      words.push_back(sample == samples.end() ? "value" : sample->second);
    }
    // The views are taken only once words is complete: another push_back could move the strings
    // and leave the views dangling.
    const std::vector<std::string_view> args(words.begin(), words.end());
    const auto parsed = parse(args);
    EXPECT_TRUE(std::holds_alternative<Cli>(parsed)) << std::get<ParseExit>(parsed).text;
  }
  for (const OptionHelp& option : program_options()) {
    EXPECT_NE(top.find(option.help), std::string::npos);
  }
}

// Builds the expected time from its parts. The nanoseconds default to 0, which suits a lower
// bound; upper bounds pass 999'999'999 to reach the end of their last second.
DateTime at(std::chrono::year_month_day date, int hour, int minute, int second,
            std::int64_t nanosecond = 0) {
  using namespace std::chrono;
  return make_date_time(date, hours(hour), minutes(minute), seconds(second),
                        nanoseconds(nanosecond));
}

TEST(ArgsTest, FindTakesTheSearchTabsCriteriaATimeSpanAndAnOutputForm) {
  using namespace std::chrono;
  // One long line mixes the accepted spellings. The collection option may be repeated, and its
  // three forms add up in the order given. Numbers may carry a plus sign, as in +4, or an
  // exponent, as in 1.5e1, which is 15. -0 is the short form of --null.
  const auto parsed = parse({"find",      "-n",     "Trips",      "--name=Home", "-nWork",
                             "--year",    "2023",   "--month=7",  "--day",       "+4",
                             "--country", "FRANCE", "--region",   "Île",         "--department",
                             "x",         "--city", "Paris",      "--filename",  "IMG",
                             "--type",    "V",      "--folder",   "/a b",        "--min-mp",
                             "1.5e1",     "--from", "2023-07-01", "--to",        "2023-07-31 18:30",
                             "--rating",  "3",      "--label",    "RED",         "--keyword",
                             "Été",       "-0"});
  ASSERT_TRUE(std::holds_alternative<Cli>(parsed)) << std::get<ParseExit>(parsed).text;
  const Command& command = std::get<Cli>(parsed).command;
  ASSERT_EQ(command.kind, CommandKind::Find);
  const FindArguments& find = command.find;
  EXPECT_EQ(find.collections, (std::vector<std::string>{"Trips", "Home", "Work"}));
  EXPECT_EQ(find.filter.year, 2023);
  EXPECT_EQ(find.filter.month, 7u);
  EXPECT_EQ(find.filter.day, 4u);
  // The texts are kept as the search tab keeps them: places lower-cased, the others as typed.
  EXPECT_EQ(find.filter.country(), "france");
  // The capital Î is lowered too, so the lower-casing must go beyond ASCII.
  EXPECT_EQ(find.filter.region(), "île");
  EXPECT_EQ(find.filter.city(), "paris");
  EXPECT_EQ(find.filter.filename(), "IMG");
  EXPECT_EQ(find.filter.folder(), "/a b");
  EXPECT_EQ(find.filter.typ, Type::Video);
  EXPECT_EQ(find.filter.min_megapixels, 15.0F);
  EXPECT_EQ(find.from, at(2023y / 7 / 1, 0, 0, 0));
  // The two bounds round in opposite directions: --from with only a date starts at midnight, while
  // --to with 18:30 takes in that whole minute, up to 18:30:59.999999999.
  EXPECT_EQ(find.to, at(2023y / 7 / 31, 18, 30, 59, 999'999'999));
  EXPECT_EQ(find.output, FindOutput::Null);
  EXPECT_EQ(find.filter.min_rating, 3);
  EXPECT_EQ(find.filter.label(), "red");
  EXPECT_EQ(find.filter.keyword(), "été");

  // Without options no collection is named and the output form is plain lines.
  const auto plain = parse({"find"});
  ASSERT_TRUE(std::holds_alternative<Cli>(plain));
  EXPECT_TRUE(std::get<Cli>(plain).command.find.collections.empty());
  EXPECT_EQ(std::get<Cli>(plain).command.find.output, FindOutput::Lines);
  EXPECT_EQ(std::get<Cli>(parse({"find", "--json"})).command.find.output, FindOutput::Json);
  EXPECT_EQ(std::get<Cli>(parse({"find", "--null"})).command.find.output, FindOutput::Null);
}

TEST(ArgsTest, DuplicatesTakesCollectionsTheLikenessAndAnOutputForm) {
  struct Case {
    std::vector<std::string_view> args;
    std::vector<std::string> collections;
    bool similar;
    FindOutput output;
  };

  // The collections and the output form are stored in the same find member that the find command
  // fills; only the likeness flag has a field of its own in the command.
  const Case cases[] = {
      {{"duplicates"}, {}, false, FindOutput::Lines},
      {{"duplicates", "-n", "Trips", "--name=Home", "-nWork"},
       {"Trips", "Home", "Work"},
       false,
       FindOutput::Lines},
      {{"duplicates", "--similar", "-0"}, {}, true, FindOutput::Null},
      {{"duplicates", "--json", "--similar", "-n", "A"}, {"A"}, true, FindOutput::Json},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto result = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<Cli>(result)) << std::get<ParseExit>(result).text;
    const Command& command = std::get<Cli>(result).command;
    EXPECT_EQ(command.kind, CommandKind::Duplicates);
    EXPECT_EQ(command.find.collections, c.collections);
    EXPECT_EQ(command.similar, c.similar);
    EXPECT_EQ(command.find.output, c.output);
  }
  // The search criteria of find, such as --year, are not options of this command, and its two
  // output forms exclude each other here too.
  const std::vector<std::string_view> rejected[] = {
      {"duplicates", "--json", "--null"},
      {"duplicates", "--similar", "--similar"},
      {"duplicates", "--year", "2020"},
      {"duplicates", "-n"},
  };
  for (const auto& args : rejected) {
    SCOPED_TRACE(testing::PrintToString(args));
    const auto result = parse(args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
    EXPECT_EQ(std::get<ParseExit>(result).status, 2);
  }
}

// Unlike the search tab, which shows a value it cannot read in red and ignores it, find stops:
// a script must not get every file when it asked for some.
TEST(ArgsTest, FindRejectsValuesThatDoNotParseNamingTheOption) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view message;
  };

  // Numbers must fill the whole word, so a leading space or a trailing letter is refused, as are
  // nan, inf and values out of range. Dates need two-digit months and days that exist: 2023 is not
  // a leap year, so 29 February fails. -1 is reported as a missing value rather than an invalid
  // one, because a separate word that starts with a dash is not taken as a value. The conflict
  // between --json and --null reads the same in either order.
  const Case cases[] = {
      {{"--year", "abc"}, "Invalid value 'abc' for '--year <YEAR>'"},
      {{"--year", " 2020"}, "for '--year <YEAR>'"},
      {{"--year", "99999999999"}, "for '--year <YEAR>'"},
      {{"--month", "13"}, "Invalid value '13' for '--month <MONTH>'"},
      {{"--month", "0"}, "for '--month <MONTH>'"},
      {{"--day", "32"}, "for '--day <DAY>'"},
      {{"--day", "-1"}, "'--day <DAY>' requires a value"},
      {{"--type", "photo"}, "Invalid value 'photo' for '--type <TYPE>'"},
      {{"--min-mp", "nan"}, "for '--min-mp <MP>'"},
      {{"--min-mp", "inf"}, "for '--min-mp <MP>'"},
      {{"--min-mp", "1.5x"}, "for '--min-mp <MP>'"},
      {{"--rating", "6"}, "Invalid value '6' for '--rating <STARS>'"},
      {{"--rating", "three"}, "for '--rating <STARS>'"},
      {{"--from", "2023-13-01"}, "Invalid value '2023-13-01' for '--from <DATE>'"},
      {{"--to", "2023-02-29"}, "for '--to <DATE>'"},
      {{"--from", "2023-5-12"}, "for '--from <DATE>'"},
      {{"--from", "2023-05-12 24:00"}, "for '--from <DATE>'"},
      {{"--from", "2023-05-12 12:60"}, "for '--from <DATE>'"},
      {{"--to", "2023-05-12 12:30:60"}, "for '--to <DATE>'"},
      {{"--to", "2023-05-12 12:30:00.5"}, "for '--to <DATE>'"},
      {{"--from", "2023-05-12x"}, "for '--from <DATE>'"},
      {{"--colour", "red"}, "Found argument '--colour'"},
      {{"stray"}, "Found argument 'stray'"},
      {{"-0", "--json"}, "The argument '--json' cannot be used with '--null'"},
      {{"--json", "-0"}, "The argument '--json' cannot be used with '--null'"},
      {{"--year", "2020", "--year", "2021"}, "was provided more than once"},
      {{"--json=yes"}, "Unexpected value 'yes'"},
      {{"-n"}, "'-n' requires a value"},
      {{"--year", "\x1b[31m"}, "Invalid value '\\x1b[31m' for '--year <YEAR>'"},
      {{"--json=\x1b[2J"}, "Unexpected value '\\x1b[2J'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string_view> args{"find"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = parse(args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
    const ParseExit& exit = std::get<ParseExit>(result);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.stream, ParseExit::Stream::Err);
    EXPECT_NE(exit.text.find(c.message), std::string::npos) << exit.text;
    // The usage shown must be that of find, not of the program as a whole.
    EXPECT_NE(exit.text.find("Usage: plimo-cli find [OPTIONS]"), std::string::npos) << exit.text;
    EXPECT_EQ(exit.text.find('\x1b'), std::string::npos) << exit.text;
  }
}

TEST(ArgsTest, DateBoundsTakeInTheWholeUnitTheyName) {
  using namespace std::chrono;

  struct Case {
    std::string_view text;
    DateBound bound;
    DateTime expected;
  };

  // First gives the start of the unit named and Last its final nanosecond: "2023-05-12 14:30"
  // becomes 14:30:00 or 14:30:59.999999999. A space or a T may separate date and time. The two
  // 1677 rows lie on either side of the lower limit: the end of 20 September is clamped to the
  // minimum, while the end of 21 September can be held and comes back exact.
  const Case cases[] = {
      {"2023-05-12", DateBound::First, at(2023y / 5 / 12, 0, 0, 0)},
      {"2023-05-12", DateBound::Last, at(2023y / 5 / 12, 23, 59, 59, 999'999'999)},
      {"2023-05-12 14:30", DateBound::First, at(2023y / 5 / 12, 14, 30, 0)},
      {"2023-05-12T14:30", DateBound::Last, at(2023y / 5 / 12, 14, 30, 59, 999'999'999)},
      {"2023-05-12 14:30:15", DateBound::First, at(2023y / 5 / 12, 14, 30, 15)},
      {"2023-05-12 14:30:15", DateBound::Last, at(2023y / 5 / 12, 14, 30, 15, 999'999'999)},
      {"2023-12-31", DateBound::Last, at(2023y / 12 / 31, 23, 59, 59, 999'999'999)},
      {"2024-02-29", DateBound::First, at(2024y / 2 / 29, 0, 0, 0)},
      // Beyond the times the catalogue can hold, the nearest of them.
      {"9999-12-31", DateBound::Last, DateTime::max()},
      {"0001-01-01", DateBound::First, DateTime::min()},
      // A span that ends before the earliest of them: that time, which as an upper bound
      // matches nothing.
      {"1000-01-01", DateBound::Last, DateTime::min()},
      {"1677-09-20 23:59:59", DateBound::Last, DateTime::min()},
      {"1677-09-21", DateBound::Last, at(1677y / 9 / 21, 23, 59, 59, 999'999'999)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_date_bound(c.text, c.bound), c.expected);
  }
}

// The empty list leaves just the program name. The help text appears as it does for --help, but as
// an error, with status 2 on the error stream, so a script that forgot its arguments does not take
// it for success.
TEST(ArgsTest, NoArgumentsPrintsHelpOnStandardError) {
  const auto result = parse({});
  ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
  const ParseExit& exit = std::get<ParseExit>(result);
  EXPECT_EQ(exit.status, 2);
  EXPECT_EQ(exit.stream, ParseExit::Stream::Err);
  EXPECT_TRUE(exit.text.starts_with("Simple Image Manager\n"));
  // Pins the layout of a command entry: two spaces before the name, two after this one, and the
  // line ending right after the description.
  EXPECT_NE(exit.text.find("  thumbnails  Generate thumbnails for a collection\n"),
            std::string::npos);
}

TEST(ArgsTest, VersionHasFourLines) {
  const std::string text = version_text();
  // The branch, commit and build values differ from build to build, so only their labels are
  // matched.
  EXPECT_TRUE(text.starts_with("plimo-cli 0.1.0\nbranch: "));
  EXPECT_NE(text.find("\ncommit_hash: "), std::string::npos);
  EXPECT_NE(text.find("\nbuild_env: "), std::string::npos);
  // The count includes the break after the last line, so the text must end with one.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
}

}  // namespace
}  // namespace plimo::cli
