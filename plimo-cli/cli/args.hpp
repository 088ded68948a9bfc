#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace plimo::cli {

enum class CommandKind { Init, List, Add, Update, Thumbnails, Metadata, Remove, Open };

struct Command {
  CommandKind kind = CommandKind::List;
  std::string name;                 // catalogue name for init, collection name for the others
  std::optional<std::string> path;  // collection path for add, subfolder for update and metadata
  bool missing = false;             // thumbnails: only files without an up-to-date thumbnail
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

}  // namespace plimo::cli
