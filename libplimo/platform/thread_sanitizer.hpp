#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace plimo {

// oneTBB hands a task from the thread that spawns it to the one that runs it, and back to the
// thread that waits for it, inside libtbb, which is not built with ThreadSanitizer; the
// sanitizer cannot see that ordering and reports every such hand-over as a race. Under the
// sanitizer these two calls state it: `hand_over` where work is spawned or finished, `take_over`
// where it starts or is waited for. Elsewhere they are nothing.
#if defined(__SANITIZE_THREAD__)
inline char task_hand_over_token;

inline void hand_over() noexcept { __tsan_release(&task_hand_over_token); }

inline void take_over() noexcept { __tsan_acquire(&task_hand_over_token); }
#else
inline void hand_over() noexcept {}

inline void take_over() noexcept {}
#endif

}  // namespace plimo
