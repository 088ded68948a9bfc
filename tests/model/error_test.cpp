/*
 * Pins down what an error shows: a fixed message for its kind, an optional cause reached through
 * source(), and a debug form that spells out both. The table test ties each kind to its position,
 * message and whether it carries a cause; the other tests build errors and follow their cause
 * chains.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace plimo {
namespace {

TEST(ErrorTest, MessagesAreFixedAndIgnoreCauseAndText) {
  const Error sqlite = Error::sqlite("Query returned no rows");
  EXPECT_EQ(sqlite.message(), "SQlite error");
  ASSERT_NE(sqlite.source(), nullptr);
  EXPECT_EQ(sqlite.source()->message, "Query returned no rows");

  const Error logic = Error::database_logic("two roots");
  EXPECT_EQ(logic.message(), "Database logic error");
  // The text given to a logic error is no cause, so source() stays null and the text shows only in
  // the debug form.
  EXPECT_EQ(logic.source(), nullptr);
  EXPECT_EQ(logic.to_debug_string(), "DatabaseLogic(\"two roots\")");
}

TEST(ErrorTest, KindsInDeclarationOrderWithTheirMessagesAndCauses) {
  struct Case {
    ErrorKind kind;
    std::string_view message;
    bool cause;
  };

  constexpr Case kCases[] = {
      {ErrorKind::Sqlite, "SQlite error", true},
      {ErrorKind::Io, "I/O error", true},
      {ErrorKind::Path, "Invalid path", true},
      {ErrorKind::DatabaseLogic, "Database logic error", false},
      {ErrorKind::DateTimeParse, "Date and time parse error", true},
      {ErrorKind::SystemTime, "Invalid system time", true},
      {ErrorKind::DatabaseAlreadyExist, "Database already exist", false},
      {ErrorKind::DatabaseNotExist, "Database not exist", false},
      {ErrorKind::Image, "Error when using image", true},
      {ErrorKind::ConvertImageBuffer, "Error on image buffer", true},
      {ErrorKind::ConvertImagePixelType, "Error on image buffer", true},
      {ErrorKind::SqliteMigration, "Error on database migration", true},
      {ErrorKind::NoThumbnail, "No thumbnail", false},
      {ErrorKind::Mastroska, "Cannot read mkv file", true},
      {ErrorKind::Gpx, "Cannot read gpx file", true},
      {ErrorKind::Svg, "Cannot read svg file", true},
      {ErrorKind::Avif, "Cannot read or write avif file", true},
      {ErrorKind::ReadJxl, "Cannot read jxl file", true},
      {ErrorKind::Exiv2, "Error when reading exiv metadatas", true},
      {ErrorKind::InvalidSubFolder, "Invalid subfolder", false},
  };
  // The count must match before the loop, so a kind added to the enum without a row here fails the
  // test.
  ASSERT_EQ(std::size(kCases), static_cast<std::size_t>(kErrorKindCount));
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(name_of(c.kind));
    // The row index doubles as the expected enum value: a kind moved or inserted in the middle
    // shifts the rows after it and fails here.
    EXPECT_EQ(static_cast<std::size_t>(c.kind), i);
    EXPECT_EQ(message_of(c.kind), c.message);
    EXPECT_EQ(carries_cause(c.kind), c.cause);
  }
}

TEST(ErrorTest, SameMessageDifferentKindsAndCauses) {
  const Error buffer = Error::with_text(ErrorKind::ConvertImageBuffer, "size mismatch");
  const Error pixel = Error::with_text(ErrorKind::ConvertImagePixelType, "pixel types differ");
  // These two kinds share one message, so only the kind and the cause tell them apart.
  EXPECT_EQ(buffer.message(), pixel.message());
  EXPECT_NE(buffer.kind(), pixel.kind());
  EXPECT_NE(buffer.source()->message, pixel.source()->message);
}

TEST(ErrorTest, DebugFormNestsTheCauseChain) {
  const Error inner = Error::sqlite(1, "no such table: Files");
  // The inner cause is copied into the outer one, giving two levels: the migration text, then the
  // SQLite failure with its code.
  const Error outer(
      ErrorKind::SqliteMigration,
      ErrorCause::wrapping("migration 2 failed", inner.source() ? *inner.source() : ErrorCause{}));
  // A kind without a cause prints as its bare name, with no braces.
  EXPECT_EQ(Error(ErrorKind::InvalidSubFolder).to_debug_string(), "InvalidSubFolder");
  EXPECT_EQ(outer.to_debug_string(),
            "SqliteMigration { source: \"migration 2 failed\" { source: SqliteFailure { code: 1, "
            "message: \"no such table: Files\" } } }");
  // The outer cause must be there before its own source can be read.
  ASSERT_NE(outer.source()->source, nullptr);
  EXPECT_EQ(outer.source()->source->message, "no such table: Files");
}

}  // namespace
}  // namespace plimo
