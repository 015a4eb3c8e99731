// Runs independent per-frame work on a few threads while the results are
// taken in frame order on the calling thread, so the outcome is exactly that of
// the sequential loop.
#pragma once

#include <functional>

namespace lumivex::output {

// work(i, t) runs for i in [0, n) on up to `threads` threads, each i once, t
// being the index of the thread that runs it; it returns false to end the run. deliver(i) runs on
// the calling thread in increasing i once work(i) has finished, and returns false to end the run.
// No new work starts once keep_going() is false. Returns how many were
// delivered.
int run_in_order(int n, int threads, const std::function<bool(int, int)>& work,
                 const std::function<bool(int)>& deliver, const std::function<bool()>& keep_going);

// Threads for frame work: the machine's cores (at most 4), or
// $LUMIVEX_FRAME_THREADS.
int frame_threads();

}  // namespace lumivex::output
