/*
 * Checks that a lazily built constant runs its factory at first use, once even under racing
 * threads, and again after a throw. Each factory counts its calls in a global, which the tests
 * compare with the expected number. Each test has its own constant, since a built one cannot show
 * a first use again.
 */
#include "platform/lazy.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

namespace plimo {
namespace {

std::atomic<int> built{0};

struct Value {
  int number;
};

Value make_value() {
  built.fetch_add(1);
  return Value{42};
}

// constinit demands constant initialization, so make_value, which is not constexpr, cannot run
// during startup.
constinit Lazy<Value> VALUE{&make_value};

TEST(LazyTest, BuildsOnceOnFirstUseEvenWhenThreadsRace) {
  EXPECT_EQ(built.load(), 0) << "nothing is built before the first use";
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<const Value*> seen(kThreads);
  std::vector<std::jthread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Holds each thread until all eight have arrived, so that their first uses overlap.
      start.arrive_and_wait();
      seen[static_cast<std::size_t>(i)] = &VALUE.get();
    });
  }
  // Destroying a jthread joins it, so every slot of seen is written before the checks below read
  // it.
  threads.clear();
  EXPECT_EQ(built.load(), 1);
  for (const Value* value : seen) {
    EXPECT_EQ(value, &*VALUE);
  }
  EXPECT_EQ(VALUE->number, 42);
}

// A plain int is enough, as only the test's own thread runs the factory.
int attempts = 0;

Value fail_once() {
  if (++attempts == 1) {
    throw std::runtime_error("not yet");
  }
  return Value{7};
}

constinit Lazy<Value> RETRIED{&fail_once};

TEST(LazyTest, FactoryThatThrowsIsTriedAgainOnTheNextUse) {
  EXPECT_THROW((void)RETRIED.get(), std::runtime_error);
  // The second use calls the factory again: attempts goes from 1 to 2, so it returns 7 instead of
  // throwing.
  EXPECT_EQ(RETRIED->number, 7);
  EXPECT_EQ(attempts, 2);
}

}  // namespace
}  // namespace plimo
