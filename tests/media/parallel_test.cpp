#include "platform/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace plimo {
namespace {

// Every index is visited once, whatever the split, the size of the run and the threads allowed;
// one thread visits them in order.
TEST(ParallelTest, EveryIndexIsVisitedOnce) {
  for (const std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{64}}) {
    for (const Split split : {Split::Balanced, Split::OneByOne}) {
      for (const std::size_t count :
           {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, " << count << " indices, "
                                        << (split == Split::Balanced ? "balanced" : "one by one"));
        const ParallelismLimit limit(threads);
        std::vector<std::atomic<int>> visits(count + 10);
        std::vector<std::size_t> order;
        parallel_for_each_index(10, 10 + count, split, [&](std::size_t i) {
          visits[i].fetch_add(1);
          if (threads == 1) order.push_back(i);
        });
        for (std::size_t i = 0; i < visits.size(); ++i) {
          EXPECT_EQ(visits[i].load(), i < 10 ? 0 : 1) << i;
        }
        if (threads == 1) {
          ASSERT_EQ(order.size(), count);
          for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(order[i], 10 + i);
        }
      }
    }
  }
}

// A cancelled run skips what has not started; the first exception cancels the run and reaches
// the caller, after every call that had started has returned.
TEST(ParallelTest, CancellationAndExceptionsStopTheRun) {
  {
    CancelToken cancel;
    std::atomic<int> calls{0};
    parallel_for_each_index(
        0, 10000, Split::OneByOne,
        [&](std::size_t i) {
          calls.fetch_add(1);
          if (i == 5) cancel.cancel();
        },
        cancel);
    EXPECT_LT(calls.load(), 10000);
  }
  std::atomic<int> running{0};
  std::atomic<int> after{0};
  EXPECT_THROW(parallel_for_each_index(0, 10000, Split::OneByOne,
                                       [&](std::size_t i) {
                                         running.fetch_add(1);
                                         if (i == 3) {
                                           running.fetch_sub(1);
                                           throw std::runtime_error("broken");
                                         }
                                         std::this_thread::yield();
                                         running.fetch_sub(1);
                                         after.fetch_add(1);
                                       }),
               std::runtime_error);
  EXPECT_EQ(running.load(), 0);
  EXPECT_LT(after.load(), 9999);
}

// Runs started from the tasks of a run finish, even when every thread of the pool is busy: a
// waiting thread does the work itself.
TEST(ParallelTest, NestedRunsFinish) {
  std::atomic<int> leaves{0};
  parallel_for_each_index(0, 16, Split::OneByOne, [&](std::size_t) {
    parallel_for_each_index(0, 16, Split::Balanced, [&](std::size_t) { leaves.fetch_add(1); });
  });
  EXPECT_EQ(leaves.load(), 256);
}

// A task group runs tasks that add tasks; wait() returns once all have run, on one thread too.
// Cancelled, it drops what has not started.
TEST(ParallelTest, TaskGroupsRunTheirTasksOrDropThem) {
  for (const std::size_t threads : {std::size_t{1}, std::size_t{64}}) {
    SCOPED_TRACE(threads);
    const ParallelismLimit limit(threads);
    std::atomic<int> ran{0};
    TaskGroup group;
    std::function<void(int)> spread = [&](int depth) {
      ran.fetch_add(1);
      if (depth == 0) return;
      for (int i = 0; i < 3; ++i) group.run([&spread, depth] { spread(depth - 1); });
    };
    group.run([&] { spread(5); });
    group.wait();
    EXPECT_EQ(ran.load(), 1 + 3 + 9 + 27 + 81 + 243);

    TaskGroup dropped;
    std::atomic<int> dropped_ran{0};
    if (threads == 1) {
      for (int i = 0; i < 10; ++i) dropped.run([&] { dropped_ran.fetch_add(1); });
      dropped.cancel();
      dropped.run([&] { dropped_ran.fetch_add(1); });
      dropped.wait();
      EXPECT_EQ(dropped_ran.load(), 0);
    }
  }
  TaskGroup failing;
  failing.run([] { throw std::runtime_error("broken"); });
  EXPECT_THROW(failing.wait(), std::runtime_error);
}

TEST(ParallelTest, AThreadThatWaitsForAGroupCanRunItsWaitingTasks) {
  // On one thread, nothing runs a task until its owner does: one at a time, in order.
  const ParallelismLimit limit(1);
  std::vector<int> ran;
  TaskGroup group;
  for (int i = 0; i < 3; ++i) group.run([&ran, i] { ran.push_back(i); });
  EXPECT_TRUE(group.run_waiting());
  EXPECT_EQ(ran, std::vector<int>{0});
  EXPECT_TRUE(group.run_waiting());
  EXPECT_TRUE(group.run_waiting());
  EXPECT_FALSE(group.run_waiting());
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));

  // What a task run so throws, wait() throws.
  group.run([] { throw std::runtime_error("broken"); });
  EXPECT_TRUE(group.run_waiting());
  EXPECT_THROW(group.wait(), std::runtime_error);
}

}  // namespace
}  // namespace plimo
