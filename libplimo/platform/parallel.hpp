#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace plimo {

// The process's work pool: one thread fewer than the machine has cores, started at the first
// parallel run and kept until the process ends; the thread that starts a run works in it too.
// Runs may start other runs from their tasks: a waiting thread never waits for a task that no
// thread has taken, it runs it itself.

// A flag that stops a parallel run: indices and tasks not started yet are skipped.
class CancelToken {
 public:
  void cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }

  [[nodiscard]] bool cancelled() const noexcept {
    return cancelled_.load(std::memory_order_relaxed);
  }

 private:
  std::atomic<bool> cancelled_{false};
};

// While it lives, parallel runs started anywhere in the process use at most `threads` threads,
// the calling thread included (1: the caller alone, in order). For tests and benchmarks.
class ParallelismLimit {
 public:
  explicit ParallelismLimit(std::size_t threads) noexcept;
  ~ParallelismLimit();
  ParallelismLimit(const ParallelismLimit&) = delete;
  ParallelismLimit& operator=(const ParallelismLimit&) = delete;

 private:
  std::size_t previous_;
};

// How the indices of a parallel run are handed out.
enum class Split : bool {
  Balanced,  // in chunks: for many small, even pieces of work
  OneByOne,  // one index at a time: for work whose cost varies from a millisecond to a second
};

// Calls `body(i)` for every i in [begin, end) on the pool and the calling thread, and returns
// when all calls have returned; stops early when `cancel` is cancelled. The first exception a
// call throws cancels the run and is thrown again here.
void parallel_for_each_index(std::size_t begin, std::size_t end, Split split,
                             const std::function<void(std::size_t)>& body, CancelToken& cancel);

inline void parallel_for_each_index(std::size_t begin, std::size_t end, Split split,
                                    const std::function<void(std::size_t)>& body) {
  CancelToken cancel;
  parallel_for_each_index(begin, end, split, body, cancel);
}

// Tasks that run on the pool while their owner goes on, and that the owner waits for. A task
// may add tasks to its own group.
class TaskGroup {
 public:
  TaskGroup();
  // Waits for the tasks that have started; drops those that have not when cancelled.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void run(std::function<void()> task);
  // Drops the tasks that have not started, and every task run() adds from now on.
  void cancel() noexcept;
  // Runs the group's waiting tasks on the calling thread, then waits for those that other
  // threads run; throws the first exception a task threw.
  void wait();
  // Runs one of the group's waiting tasks on the calling thread, if one waits: a thread that
  // waits for a task's result can help instead. Answers whether it ran one; what the task
  // throws, wait() throws.
  bool run_waiting();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace plimo
