#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <tl/expected.hpp>

namespace plimo {

// The closed set of failures the library reports. The order is part of the interface.
enum class ErrorKind : std::uint8_t {
  Sqlite,
  Io,
  Path,
  DatabaseLogic,
  DateTimeParse,
  SystemTime,
  DatabaseAlreadyExist,
  DatabaseNotExist,
  Image,
  ConvertImageBuffer,
  ConvertImagePixelType,
  SqliteMigration,
  NoThumbnail,
  Mastroska,
  Gpx,
  Svg,
  Avif,
  ReadJxl,
  Exiv2,
  InvalidSubFolder,
};

inline constexpr int kErrorKindCount = 20;

// The fixed one-line message of a kind.
[[nodiscard]] std::string_view message_of(ErrorKind kind) noexcept;

// The name of a kind as it appears in debug forms ("Sqlite", "InvalidSubFolder").
[[nodiscard]] std::string_view name_of(ErrorKind kind) noexcept;

// Whether errors of this kind carry the underlying error of the facility that failed.
[[nodiscard]] bool carries_cause(ErrorKind kind) noexcept;

// One link of a cause chain: the underlying failure in its own words, its debug form and,
// when it has one, its own cause.
struct ErrorCause {
  std::string message;
  std::string debug;
  std::shared_ptr<const ErrorCause> source;

  // A cause whose debug form is its message quoted.
  [[nodiscard]] static ErrorCause text(std::string message);
  // A cause made from an operating-system error code.
  [[nodiscard]] static ErrorCause system(std::error_code code);
  // A cause made from an operating-system error code about one path.
  [[nodiscard]] static ErrorCause system(std::error_code code, std::string_view path);
  // A cause that wraps another one.
  [[nodiscard]] static ErrorCause wrapping(std::string message, ErrorCause inner);
};

class Error {
 public:
  // An error of a kind that carries no cause.
  explicit Error(ErrorKind kind);
  // An error of a kind that carries a cause.
  Error(ErrorKind kind, ErrorCause cause);

  [[nodiscard]] static Error database_logic(std::string text);
  // An SQLite failure: the result code and SQLite's own text.
  [[nodiscard]] static Error sqlite(int code, std::string_view text);
  // An SQLite-side failure described in words ("Query returned no rows").
  [[nodiscard]] static Error sqlite(std::string message);
  [[nodiscard]] static Error io(std::error_code code);
  [[nodiscard]] static Error io(std::error_code code, std::string_view path);
  // An error whose cause is plain text; for kinds that carry a cause.
  [[nodiscard]] static Error with_text(ErrorKind kind, std::string message);

  [[nodiscard]] ErrorKind kind() const noexcept { return kind_; }

  // The fixed message of the kind; never the cause nor the DatabaseLogic text.
  [[nodiscard]] std::string_view message() const noexcept { return message_of(kind_); }

  // The carried underlying error, or null for kinds that carry none.
  [[nodiscard]] const ErrorCause* source() const noexcept { return source_.get(); }

  // The text of a DatabaseLogic error; empty for other kinds.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }

  // "Sqlite { source: ... }", "DatabaseLogic(\"...\")", "DatabaseNotExist".
  [[nodiscard]] std::string to_debug_string() const;

  // This error as a cause link, so another error can carry it with its whole chain.
  [[nodiscard]] ErrorCause as_cause() const;

  friend bool operator==(const Error& left, ErrorKind right) noexcept {
    return left.kind_ == right;
  }

 private:
  ErrorKind kind_;
  std::string text_;
  std::shared_ptr<const ErrorCause> source_;
};

std::ostream& operator<<(std::ostream& stream, const Error& error);

template <class T>
using Result = tl::expected<T, Error>;

using Status = Result<void>;

inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

}  // namespace plimo
