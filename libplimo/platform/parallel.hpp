#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <cstddef>

#include "platform/thread_sanitizer.hpp"

namespace plimo {

// How the indices of a parallel run are split into tasks.
enum class Split : bool {
  Balanced,  // TBB's own ranges: for many small, even pieces of work
  OneByOne,  // one index per task: for work whose cost varies from a millisecond to a second
};

// Calls `body(i)` for every i in [begin, end) on the work pool and waits for all of them; stops
// early when `context` is cancelled. Every hand-over to and from the pool's threads is stated to
// ThreadSanitizer here, for every caller (see thread_sanitizer.hpp).
template <class Body>
void parallel_for_each_index(std::size_t begin, std::size_t end, Split split, const Body& body,
                             tbb::task_group_context& context) {
  const auto run = [&body](const tbb::blocked_range<std::size_t>& range) {
    take_over();
    for (std::size_t i = range.begin(); i != range.end(); ++i) body(i);
    hand_over();
  };
  hand_over();
  if (split == Split::OneByOne) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end, 1), run,
                      tbb::simple_partitioner(), context);
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(begin, end), run, context);
  }
  take_over();
}

template <class Body>
void parallel_for_each_index(std::size_t begin, std::size_t end, Split split, const Body& body) {
  tbb::task_group_context context;
  parallel_for_each_index(begin, end, split, body, context);
}

}  // namespace plimo
