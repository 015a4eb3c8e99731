// Runs independent per-frame work on a few threads while the results are
// taken in frame order on the calling thread, so the outcome is exactly that of
// the sequential loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "support/threads.hpp"

namespace lumivex::pipeline {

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

// Where two ordered stages meet: the first puts items by index, the second
// takes them by index; at most `limit` wait at a time, so the first stage
// cannot run ahead and fill the memory. Either side ending (or `stopped`)
// releases the other.
template <class T>
class Handover {
  public:
    Handover(size_t limit, std::function<bool()> stopped)
        : limit_(limit), stopped_(std::move(stopped)) {}

    // Waits for room; false when the taker has ended or the run is stopped.
    bool put(int index, T item) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (waiting_.size() >= limit_ && !taker_done_ && !stopped_())
            changed_.wait_for(lock, kPoll);
        if (taker_done_ || stopped_()) return false;
        waiting_.emplace(index, std::move(item));
        changed_.notify_all();
        return true;
    }
    // Waits for item `index`; nothing when the giver ended without it or
    // the run is stopped.
    std::optional<T> take(int index) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (waiting_.count(index) == 0 && !giver_done_ && !stopped_())
            changed_.wait_for(lock, kPoll);
        auto it = waiting_.find(index);
        if (it == waiting_.end()) return std::nullopt;
        std::optional<T> item(std::move(it->second));
        waiting_.erase(it);
        changed_.notify_all();
        return item;
    }
    void giver_done() { set(&giver_done_); }
    void taker_done() { set(&taker_done_); }
    bool taker_is_done() {
        std::lock_guard<std::mutex> lock(mutex_);
        return taker_done_;
    }

  private:
    // The stop flag is polled at this pace while waiting.
    static constexpr std::chrono::milliseconds kPoll{20};
    void set(bool* flag) {
        std::lock_guard<std::mutex> lock(mutex_);
        *flag = true;
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, T> waiting_;
    size_t limit_;
    std::function<bool()> stopped_;
    bool giver_done_ = false;
    bool taker_done_ = false;
};

// Two ordered stages joined by a handover of at most `limit` items: `give`
// runs on a thread of its own and puts items in order, `take` runs on the
// calling thread and takes them by index. Each side's end (or `stopped`)
// releases the other; the giver's thread is joined before this returns
// what `take` returned. A thread the system refuses ends the program with
// its message, under `owner`.
template <class T>
int run_two_stages(size_t limit, std::function<bool()> stopped,
                   const std::function<void(Handover<T>&)>& give,
                   const std::function<int(Handover<T>&)>& take,
                   support::PromptOwner owner = nullptr) {
    Handover<T> hand(limit, std::move(stopped));
    std::thread giver = support::start_thread(
        [&] {
            give(hand);
            hand.giver_done();
        },
        owner);
    const int taken = take(hand);
    hand.taker_done();
    giver.join();
    return taken;
}

}  // namespace lumivex::pipeline
