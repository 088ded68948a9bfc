/*
 * Lets a test compare all rows of a Buffer in one expectation: grid_is reads them with lines()
 * and, on a mismatch, puts both grids into the failure message.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffer.hpp"

namespace term::test {

// The quotes make blanks at the end of a row visible.
inline std::string quoted(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  \"" + line + "\"\n";
  return text;
}

// Compares a buffer's rows with the expected grid, printing both when they differ.
inline ::testing::AssertionResult grid_is(const Buffer& buffer,
                                          const std::vector<std::string>& expected) {
  const std::vector<std::string> actual = buffer.lines();
  if (actual == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\nexpected:\n"
                                       << quoted(expected) << "actual:\n"
                                       << quoted(actual);
}

}  // namespace term::test
