/*
 * Covers the two steps from an error to the text a user sees: Failure::from flattens an error into
 * a message and a list of causes, and format_report lays these out. The layout is tested on
 * hand-built failures, so a fault in one step does not hide in the other.
 */
#include "cli/report.hpp"

#include <gtest/gtest.h>

namespace plimo::cli {
namespace {

TEST(ReportTest, LayoutByNumberOfCauses) {
  struct Case {
    const char* name;
    Failure failure;
    const char* expected;
  };

  // A single cause has no number; two or more count from 0. Later lines of a cause are indented by
  // 7 spaces, 4 for the margin and 3 for "0: ", to line up with its first.
  const Case cases[] = {
      {"none", {"Database not exist", {}}, "Error: Database not exist\n"},
      {"one",
       {"I/O error", {"missing: No such file or directory (os error 2)"}},
       "Error: I/O error\n\nCaused by:\n    missing: No such file or directory (os error 2)\n"},
      {"several",
       {"Error on database migration", {"Migration 2 failed", "duplicate column name: res_x"}},
       "Error: Error on database migration\n\nCaused by:\n    0: Migration 2 failed\n"
       "    1: duplicate column name: res_x\n"},
      {"multi-line cause",
       {"Error on database migration", {"Migration 1 failed: CREATE\nTABLE", "boom"}},
       "Error: Error on database migration\n\nCaused by:\n    0: Migration 1 failed: CREATE\n"
       "       TABLE\n    1: boom\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_report(c.failure), c.expected);
  }
}

TEST(ReportTest, FailureKeepsTheWholeCauseChain) {
  const Error inner = Error::sqlite(1, "duplicate column name: res_x");
  // Wraps the cause of inner, not inner itself, so the message of inner's kind must not show up
  // among the causes.
  const Error error(ErrorKind::SqliteMigration,
                    ErrorCause::wrapping("Migration 2 failed", *inner.source()));
  const Failure failure = Failure::from(error);
  EXPECT_EQ(failure.message, "Error on database migration");
  EXPECT_EQ(failure.causes,
            (std::vector<std::string>{"Migration 2 failed", "duplicate column name: res_x"}));
  EXPECT_TRUE(Failure::from(Error(ErrorKind::DatabaseNotExist)).causes.empty());
}

}  // namespace
}  // namespace plimo::cli
