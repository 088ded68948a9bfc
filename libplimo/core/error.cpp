/*
 * Maps each error kind to its fixed texts through one table, and builds errors with their chains
 * of causes. A cause's debug text is composed when the cause is made, so an outer link or error
 * only splices in the finished text of the one inside it. Links are shared and const, so copies of
 * an error point to the same chain.
 */
#include "core/error.hpp"

#include <fmt/format.h>

#include <array>
#include <ostream>

namespace plimo {
namespace {

struct KindInfo {
  std::string_view name;
  std::string_view message;
  // Reported by carries_cause() only; the Error constructors do not consult it.
  bool has_cause;
};

// Indexed by the numeric value of ErrorKind, so the rows must keep the enum's order: DatabaseLogic
// has value 3 and is the fourth row. A missing row would still compile and leave empty texts at
// the end.
constexpr std::array<KindInfo, kErrorKindCount> kKinds{{
    {"Sqlite", "SQlite error", true},
    {"Io", "I/O error", true},
    {"Path", "Invalid path", true},
    {"DatabaseLogic", "Database logic error", false},
    {"DateTimeParse", "Date and time parse error", true},
    {"SystemTime", "Invalid system time", true},
    {"DatabaseAlreadyExist", "Database already exist", false},
    {"DatabaseNotExist", "Database not exist", false},
    {"Image", "Error when using image", true},
    {"ConvertImageBuffer", "Error on image buffer", true},
    {"ConvertImagePixelType", "Error on image buffer", true},
    {"SqliteMigration", "Error on database migration", true},
    {"NoThumbnail", "No thumbnail", false},
    {"Mastroska", "Cannot read mkv file", true},
    {"Gpx", "Cannot read gpx file", true},
    {"Svg", "Cannot read svg file", true},
    {"Avif", "Cannot read or write avif file", true},
    {"ReadJxl", "Cannot read jxl file", true},
    {"Exiv2", "Error when reading exiv metadatas", true},
    {"InvalidSubFolder", "Invalid subfolder", false},
}};

// There is no bounds check, so the kind must be one of the enumerators.
const KindInfo& info(ErrorKind kind) noexcept { return kKinds[static_cast<std::size_t>(kind)]; }

// Escapes quotes, backslashes and newlines only; other control characters pass through unchanged.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string_view message_of(ErrorKind kind) noexcept { return info(kind).message; }

std::string_view name_of(ErrorKind kind) noexcept { return info(kind).name; }

bool carries_cause(ErrorKind kind) noexcept { return info(kind).has_cause; }

ErrorCause ErrorCause::text(std::string message) {
  // Must come before the message is moved from.
  std::string debug = quoted(message);
  return ErrorCause{std::move(message), std::move(debug), nullptr};
}

ErrorCause ErrorCause::system(std::error_code code) {
  std::string message = fmt::format("{} (os error {})", code.message(), code.value());
  // The doubled braces are fmt's escape for literal ones, so code 2 gives a text starting with Os
  // { code: 2, message: and then the quoted message.
  std::string debug =
      fmt::format("Os {{ code: {}, message: {} }}", code.value(), quoted(code.message()));
  return ErrorCause{std::move(message), std::move(debug), nullptr};
}

ErrorCause ErrorCause::system(std::error_code code, std::string_view path) {
  std::string message = fmt::format("{}: {} (os error {})", path, code.message(), code.value());
  std::string debug = fmt::format("Os {{ code: {}, message: {}, path: {} }}", code.value(),
                                  quoted(code.message()), quoted(path));
  return ErrorCause{std::move(message), std::move(debug), nullptr};
}

ErrorCause ErrorCause::wrapping(std::string message, ErrorCause inner) {
  // Reads inner.debug before inner is moved into the shared link below.
  std::string debug = fmt::format("{} {{ source: {} }}", quoted(message), inner.debug);
  return ErrorCause{std::move(message), std::move(debug),
                    std::make_shared<const ErrorCause>(std::move(inner))};
}

Error::Error(ErrorKind kind) : kind_(kind) {}

Error::Error(ErrorKind kind, ErrorCause cause)
    : kind_(kind), source_(std::make_shared<const ErrorCause>(std::move(cause))) {}

// The text is kept in the error itself and not as a cause, so source() stays null.
Error Error::database_logic(std::string text) {
  Error error(ErrorKind::DatabaseLogic);
  error.text_ = std::move(text);
  return error;
}

Error Error::sqlite(int code, std::string_view text) {
  std::string message(text);
  // The result code appears only in the debug form; the message is SQLite's text alone.
  std::string debug = fmt::format("SqliteFailure {{ code: {}, message: {} }}", code, quoted(text));
  return {ErrorKind::Sqlite, ErrorCause{std::move(message), std::move(debug), nullptr}};
}

Error Error::sqlite(std::string message) {
  return {ErrorKind::Sqlite, ErrorCause::text(std::move(message))};
}

Error Error::io(std::error_code code) { return {ErrorKind::Io, ErrorCause::system(code)}; }

Error Error::io(std::error_code code, std::string_view path) {
  return {ErrorKind::Io, ErrorCause::system(code, path)};
}

Error Error::with_text(ErrorKind kind, std::string message) {
  return {kind, ErrorCause::text(std::move(message))};
}

std::string Error::to_debug_string() const {
  const std::string_view name = name_of(kind_);
  // Tested before the source, because this kind's details are in text_. Other kinds without a
  // source print just their name.
  if (kind_ == ErrorKind::DatabaseLogic) return fmt::format("{}({})", name, quoted(text_));
  if (source_) return fmt::format("{} {{ source: {} }}", name, source_->debug);
  return std::string(name);
}

// The cause's message is the fixed one of the kind, so a DatabaseLogic text survives only in the
// debug form. The existing chain is shared, not copied.
ErrorCause Error::as_cause() const {
  return ErrorCause{std::string(message()), to_debug_string(), source_};
}

std::ostream& operator<<(std::ostream& stream, const Error& error) {
  return stream << error.message();
}

}  // namespace plimo
