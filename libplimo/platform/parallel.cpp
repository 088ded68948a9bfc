#include "platform/parallel.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace plimo {
namespace {

// The pool's threads and their queue of jobs. Made at the first parallel run and never
// destroyed: its threads wait on it until the process ends, whatever runs at exit.
class Pool {
 public:
  static Pool& instance() {
    static Pool* const pool = new Pool();
    return *pool;
  }

  // The threads a run may use, its caller included.
  [[nodiscard]] std::size_t parallelism() const noexcept {
    return std::min(workers_ + 1, limit_.load(std::memory_order_relaxed));
  }

  void post(std::function<void()> job) {
    {
      const std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

  std::atomic<std::size_t>& limit() noexcept { return limit_; }

 private:
  Pool() : workers_(std::max(1U, std::thread::hardware_concurrency()) - 1) {
    for (std::size_t i = 0; i < workers_; ++i) std::thread([this] { serve(); }).detach();
  }

  [[noreturn]] void serve() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Jobs catch what their work throws; this only keeps a stray exception from ending the
      // process through a pool thread.
      try {
        job();
      } catch (...) {
      }
    }
  }

  const std::size_t workers_;
  std::atomic<std::size_t> limit_{static_cast<std::size_t>(-1)};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
};

// One run of parallel_for_each_index, shared by the caller and the helper jobs it posts. A
// helper that starts after the caller has closed the run does nothing, so the caller only waits
// for helpers that are working.
struct IndexRun {
  std::atomic<std::size_t> next;
  std::size_t end;
  std::size_t grain;
  const std::function<void(std::size_t)>* body;
  CancelToken* cancel;

  std::mutex mutex;
  std::condition_variable idle;
  std::size_t active = 0;
  bool closed = false;
  std::exception_ptr error;

  IndexRun(std::size_t begin, std::size_t end_, std::size_t grain_,
           const std::function<void(std::size_t)>& body_, CancelToken& cancel_)
      : next(begin), end(end_), grain(grain_), body(&body_), cancel(&cancel_) {}

  void work() {
    while (!cancel->cancelled()) {
      std::size_t i = next.fetch_add(grain, std::memory_order_relaxed);
      if (i >= end) return;
      const std::size_t stop = std::min(end, i + grain);
      for (; i < stop && !cancel->cancelled(); ++i) {
        try {
          (*body)(i);
        } catch (...) {
          const std::lock_guard lock(mutex);
          if (!error) error = std::current_exception();
          cancel->cancel();
          return;
        }
      }
    }
  }

  void help() {
    {
      const std::lock_guard lock(mutex);
      if (closed) return;
      ++active;
    }
    work();
    const std::lock_guard lock(mutex);
    if (--active == 0) idle.notify_all();
  }

  void close_and_wait() {
    std::unique_lock lock(mutex);
    closed = true;
    idle.wait(lock, [this] { return active == 0; });
  }
};

}  // namespace

ParallelismLimit::ParallelismLimit(std::size_t threads) noexcept
    : previous_(Pool::instance().limit().exchange(std::max<std::size_t>(threads, 1))) {}

ParallelismLimit::~ParallelismLimit() { Pool::instance().limit().store(previous_); }

void parallel_for_each_index(std::size_t begin, std::size_t end, Split split,
                             const std::function<void(std::size_t)>& body, CancelToken& cancel) {
  if (begin >= end) return;
  Pool& pool = Pool::instance();
  const std::size_t threads = pool.parallelism();
  const std::size_t count = end - begin;
  // Balanced runs hand out about eight chunks per thread: few enough to cost nothing, enough
  // for a thread that finishes early to take over work.
  const std::size_t grain =
      split == Split::OneByOne ? 1 : std::max<std::size_t>(1, count / (threads * 8));
  const auto run = std::make_shared<IndexRun>(begin, end, grain, body, cancel);
  const std::size_t helpers = std::min(threads - 1, (count + grain - 1) / grain - 1);
  for (std::size_t i = 0; i < helpers; ++i) pool.post([run] { run->help(); });
  run->work();
  run->close_and_wait();
  if (run->error) std::rethrow_exception(run->error);
}

struct TaskGroup::State {
  std::mutex mutex;
  std::condition_variable idle;
  std::deque<std::function<void()>> waiting;
  std::size_t running = 0;
  bool cancelled = false;
  std::exception_ptr error;

  // Takes the next waiting task, or nothing when none waits (or the group is cancelled).
  std::function<void()> take(std::unique_lock<std::mutex>& lock) {
    (void)lock;
    if (cancelled || waiting.empty()) return {};
    std::function<void()> task = std::move(waiting.front());
    waiting.pop_front();
    ++running;
    return task;
  }

  void run_taken(std::function<void()>& task, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    std::exception_ptr thrown;
    try {
      task();
    } catch (...) {
      thrown = std::current_exception();
    }
    task = nullptr;
    lock.lock();
    if (thrown && !error) error = thrown;
    if (--running == 0) idle.notify_all();
  }

  bool run_one() {
    std::unique_lock lock(mutex);
    auto task = take(lock);
    if (!task) return false;
    run_taken(task, lock);
    return true;
  }
};

TaskGroup::TaskGroup() : state_(std::make_shared<State>()) {}

TaskGroup::~TaskGroup() {
  try {
    wait();
  } catch (...) {
  }
}

void TaskGroup::run(std::function<void()> task) {
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    state_->waiting.push_back(std::move(task));
  }
  Pool& pool = Pool::instance();
  if (pool.parallelism() > 1) pool.post([state = state_] { state->run_one(); });
}

void TaskGroup::cancel() noexcept {
  const std::lock_guard lock(state_->mutex);
  state_->cancelled = true;
  state_->waiting.clear();
}

bool TaskGroup::run_waiting() { return state_->run_one(); }

void TaskGroup::wait() {
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  for (;;) {
    if (auto task = state.take(lock)) {
      state.run_taken(task, lock);
      continue;
    }
    if (state.running == 0) break;
    // A task that another thread runs may add tasks; they are taken here when it ends.
    state.idle.wait(lock);
  }
  if (state.error) std::rethrow_exception(std::exchange(state.error, nullptr));
}

}  // namespace plimo
