/*
 * Checks unsigned numbers read and written in either byte order, then a cursor that takes fields
 * off a byte string. The number cases pass an explicit offset to free functions, while the cursor
 * keeps its own position, so each of its checks depends on the calls before it.
 */
#include "core/bytes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace plimo {
namespace {

using namespace std::string_literals;

TEST(BytesTest, NumbersInEitherOrder) {
  struct Case {
    const char* name;
    std::size_t at;
    std::size_t size;
    std::uint64_t big;
    std::uint64_t little;
  };

  // The s suffix keeps the zero byte at index 4, where a plain C string would end. For "three",
  // offset 1 covers 02 80 FF, read as 0x0280FF or 0xFF8002.
  const std::string bytes = "\x01\x02\x80\xFF\x00\x10\x20\x30\x40\x50"s;
  const Case cases[] = {
      {"nothing", 0, 0, 0, 0},
      {"one byte above 127", 3, 1, 0xFF, 0xFF},
      {"two", 0, 2, 0x0102, 0x0201},
      {"three", 1, 3, 0x0280FF, 0xFF8002},
      {"four", 2, 4, 0x80FF0010, 0x1000FF80},
      {"eight", 2, 8, 0x80FF001020304050, 0x504030201000FF80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(big_endian(bytes, c.at, c.size), c.big);
    EXPECT_EQ(little_endian(bytes, c.at, c.size), c.little);
    EXPECT_EQ(read_endian(bytes, c.at, c.size, ByteOrder::BigEndian), c.big);
    EXPECT_EQ(read_endian(bytes, c.at, c.size, ByteOrder::LittleEndian), c.little);

    std::string written(bytes.size(), '\0');
    write_endian(written, c.at, c.size, c.big, ByteOrder::BigEndian);
    EXPECT_EQ(written.substr(c.at, c.size), bytes.substr(c.at, c.size));
    write_endian(written, c.at, c.size, c.little, ByteOrder::LittleEndian);
    EXPECT_EQ(written.substr(c.at, c.size), bytes.substr(c.at, c.size));
  }
  // 0xFF must come back as 255, not as the -1 a signed char would give.
  EXPECT_EQ(byte_at(bytes, 3), 255U);
}

TEST(BytesTest, ACursorReadsFieldsInOrderAndStopsAtTheEnd) {
  const std::string bytes = "\x00\x2A\x01\x00\x00\x00text"s;
  ByteCursor cursor(bytes);
  EXPECT_EQ(cursor.big_endian(2), 42U);
  EXPECT_EQ(cursor.little_endian(4), 1U);
  // Two and four bytes are gone, so the cursor stands at 6, where "text" begins.
  EXPECT_EQ(cursor.at(), 6U);
  EXPECT_EQ(cursor.rest(), "text");
  EXPECT_EQ(cursor.take(2), "te");
  EXPECT_TRUE(cursor.skip(1));
  EXPECT_EQ(cursor.left(), 1U);
  EXPECT_FALSE(cursor.overrun());

  // A field longer than what is left gives none, and so does every field after it.
  EXPECT_EQ(cursor.big_endian(2), std::nullopt);
  EXPECT_TRUE(cursor.overrun());
  EXPECT_EQ(cursor.take(1), std::nullopt);
  // Once overrun, even a skip of no bytes is refused.
  EXPECT_FALSE(cursor.skip(0));
  EXPECT_EQ(cursor.left(), 0U);

  // A cursor that starts past the end has nothing to read.
  ByteCursor beyond(bytes, bytes.size() + 1);
  EXPECT_TRUE(beyond.overrun());
  EXPECT_EQ(beyond.take(0), std::nullopt);
}

}  // namespace
}  // namespace plimo
