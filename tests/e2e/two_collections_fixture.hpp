#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/support.hpp"

namespace plimo::test {

// Runs plimo-cli in a home of its own, without colours and with backtraces, over a catalogue
// "Mine" of two collections: Trips and Home.
class TwoCollectionsCliTest : public testing::Test {
 protected:
  TempDir home_;

  ProcessResult run(std::vector<std::string> args) {
    return run_plimo(home_.path(), std::move(args), {{"NO_COLOR", "1"}, {"PLIMO_BACKTRACE", "1"}});
  }

  // The full path of a file below the home.
  [[nodiscard]] std::string path(std::string_view relative) const {
    return (home_ / relative).native();
  }

  // Makes the catalogue with Trips in the folder `trips` and Home in `home` (folders below the
  // home, made when missing), in that order.
  void add_trips_and_home(std::string_view trips, std::string_view home) {
    std::filesystem::create_directories(home_ / trips);
    std::filesystem::create_directories(home_ / home);
    ASSERT_EQ(run({"init", "-n", "Mine"}).status, 0);
    ASSERT_EQ(run({"add", "-n", "Trips", "-p", path(trips)}).status, 0);
    ASSERT_EQ(run({"add", "-n", "Home", "-p", path(home)}).status, 0);
  }
};

}  // namespace plimo::test
