#include "cli/args.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace plimo::cli {
namespace {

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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto result = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
    const ParseExit& exit = std::get<ParseExit>(result);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.stream, ParseExit::Stream::Err);
    EXPECT_NE(exit.text.find(c.message), std::string::npos) << exit.text;
    EXPECT_NE(exit.text.find("Usage: plimo-cli"), std::string::npos);
  }
}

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

  for (const auto& args : std::vector<std::vector<std::string_view>>{
           {"list", "--names=yes"}, {"list", "--names", "--names"}, {"update", "--names"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const auto result = parse(args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
    EXPECT_EQ(std::get<ParseExit>(result).status, 2);
  }

  const auto help = std::get<ParseExit>(parse({"list", "--help"})).text;
  EXPECT_NE(help.find("Usage: plimo-cli list [--names]\n"), std::string::npos) << help;
  EXPECT_NE(help.find("\n      --names    Print only the names"), std::string::npos) << help;
}

// The table behind the manual page and the completions is the one the parser reads.
TEST(ArgsTest, CommandTableMatchesTheHelp) {
  const std::string top = std::get<ParseExit>(parse({"--help"})).text;
  for (const CommandHelp& command : command_table()) {
    SCOPED_TRACE(command.name);
    EXPECT_NE(top.find(fmt::format("  {}", command.name)), std::string::npos);
    EXPECT_NE(top.find(command.help), std::string::npos);
    if (command.name == "help") continue;
    const std::string help = std::get<ParseExit>(parse({"help", command.name})).text;
    EXPECT_TRUE(help.starts_with(std::string(command.help) + "\n")) << help;
    for (const OptionHelp& option : command.options) {
      EXPECT_NE(help.find(fmt::format("--{}", option.long_name)), std::string::npos);
      EXPECT_NE(help.find(option.help), std::string::npos);
    }
    // The parser takes every option the table lists, all at once.
    std::vector<std::string> words{std::string(command.name)};
    for (const OptionHelp& option : command.options) {
      words.push_back(fmt::format("--{}", option.long_name));
      if (!option.value_name.empty()) words.emplace_back("value");
    }
    const std::vector<std::string_view> args(words.begin(), words.end());
    const auto parsed = parse(args);
    EXPECT_TRUE(std::holds_alternative<Cli>(parsed)) << std::get<ParseExit>(parsed).text;
  }
  for (const OptionHelp& option : program_options()) {
    EXPECT_NE(top.find(option.help), std::string::npos);
  }
}

TEST(ArgsTest, NoArgumentsPrintsHelpOnStandardError) {
  const auto result = parse({});
  ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
  const ParseExit& exit = std::get<ParseExit>(result);
  EXPECT_EQ(exit.status, 2);
  EXPECT_EQ(exit.stream, ParseExit::Stream::Err);
  EXPECT_TRUE(exit.text.starts_with("Simple Image Manager\n"));
  EXPECT_NE(exit.text.find("  thumbnails  Generate thumbnails for a collection\n"),
            std::string::npos);
}

TEST(ArgsTest, VersionHasFourLines) {
  const std::string text = version_text();
  EXPECT_TRUE(text.starts_with("plimo-cli 0.1.0\nbranch: "));
  EXPECT_NE(text.find("\ncommit_hash: "), std::string::npos);
  EXPECT_NE(text.find("\nbuild_env: "), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
}

}  // namespace
}  // namespace plimo::cli
