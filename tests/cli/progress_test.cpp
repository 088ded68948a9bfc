/*
 * Renders a counted bar and a spinner to strings, then drives the staged callback and the suspend
 * call on a display that draws nothing. The rendering checks look at text, while the callback test
 * passes simply by running its events through.
 */
#include "cli/progress.hpp"

#include <gtest/gtest.h>

#include "cli/commands.hpp"

namespace plimo::cli {
namespace {

TEST(ProgressTest, TemplatesRenderTheirFields) {
  auto bar = create_len_progress_bar(10);
  bar->inc(3);
  // Width and time are arguments; the time is taken right after creation, so the elapsed field
  // still reads 00:00:00.
  const std::string line = bar->render(100, ProgressBar::Clock::now());
  EXPECT_TRUE(line.starts_with("Elapsed 00:00:00 ")) << line;
  EXPECT_NE(line.find("        3/10      Remaining "), std::string::npos) << line;
  // At 3 of 10 the bar is partly filled, so both block characters must appear.
  EXPECT_NE(line.find("█"), std::string::npos);
  EXPECT_NE(line.find("░"), std::string::npos);

  auto spinner = create_spinner_progress_bar();
  spinner->inc(1);
  spinner->inc(1);
  const std::string spin = spinner->render(100, ProgressBar::Clock::now());
  EXPECT_NE(spin.find(" Elapsed 00:00:00   Files found 2          Speed "), std::string::npos)
      << spin;
}

// The display is not drawing (tests have no terminal); the bars still live and count.
TEST(ProgressTest, StagedCallbackHoldsOneBarAndDropsItAtFinish) {
  auto display = ProgressDisplay::create(-1, false);
  const ProgressCallback callback = staged_callback(display);
  callback(ProgressEvent::start(ProgressStage::ScanFiles, 0));
  callback(ProgressEvent::increment());
  callback(ProgressEvent::finish());
  callback(ProgressEvent::finish());  // nothing held: nothing happens
  callback(ProgressEvent::start(ProgressStage::AddFiles, 2));
  callback(ProgressEvent::increment());
  // AddFiles was not finished, so this start arrives while its bar is still held.
  callback(ProgressEvent::start(ProgressStage::Commit, 0));
  callback(ProgressEvent::finish());
}

TEST(ProgressTest, SuspendRunsTheWriterOnce) {
  auto display = ProgressDisplay::create(-1, false);
  int calls = 0;
  // The count is read straight after the call, so the writer must have run before suspend returns.
  display->suspend([&] { ++calls; });
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace plimo::cli
