/*
 * Runs per-frame work on a small pool that claims indices from an atomic counter. One mutex and
 * condition variable guard a per-index state vector and the delivered count. Workers wait until
 * their index is within a window of delivery, and the caller waits for each index in order, then
 * delivers it. A failed work, a false deliver, or keep_going turning false ends the run, and every
 * thread is joined before returning.
 */
#include "pipeline/ordered_parallel.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "support/threads.hpp"

namespace lumivex::pipeline {

// A value of 0 from hardware_concurrency (count unknown) clamps to 1.
int frame_threads() {
    if (const char* env = std::getenv("LUMIVEX_FRAME_THREADS")) {
        const int forced = std::atoi(env);
        if (forced >= 1 && forced <= 64) return forced;
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(hw, 1u, 4u));
}

int run_in_order(int n, int threads, const std::function<bool(int, int)>& work,
                 const std::function<bool(int)>& deliver, const std::function<bool()>& keep_going) {
    if (n <= 0) return 0;
    // There are never more threads than items.
    threads = std::clamp(threads, 1, n);
    enum : char { kPending, kDone, kFailed };
    std::vector<char> state(static_cast<size_t>(n), kPending);
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<int> next{0};
    std::atomic<bool> abort{false};
    int running = threads;
    // Work runs at most this far ahead of delivery, so finished frames do not
    // pile up in memory while an earlier one is slow.
    const int window = 2 * threads + 2;
    int delivered = 0;

    auto worker = [&](int t) {
        for (;;) {
            const int i = next.fetch_add(1);
            if (i >= n) break;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return abort || i < delivered + window; });
            }
            // An index a worker leaves this way stays pending, so the caller stops once running
            // reaches 0.
            if (abort || !keep_going()) break;
            const bool ok = work(i, t);
            std::lock_guard<std::mutex> lock(mutex);
            state[static_cast<size_t>(i)] = ok ? kDone : kFailed;
            if (!ok) abort = true;
            changed.notify_all();
        }
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        changed.notify_all();
    };

    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.push_back(support::start_thread([&worker, t] { worker(t); }));
    for (int i = 0; i < n; ++i) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock,
                     [&] { return state[static_cast<size_t>(i)] != kPending || running == 0; });
        if (state[static_cast<size_t>(i)] != kDone) break;
        lock.unlock();
        const bool go_on = deliver(i);
        lock.lock();
        // Updated before notify_all so workers waiting on the window see the room.
        delivered = i + 1;
        changed.notify_all();
        if (!go_on) {
            abort = true;
            break;
        }
    }
    {
        // Wakes workers still waiting on the window so the joins below can finish.
        std::lock_guard<std::mutex> lock(mutex);
        abort = true;
        changed.notify_all();
    }
    for (std::thread& t : pool) t.join();
    return delivered;
}

}  // namespace lumivex::pipeline
