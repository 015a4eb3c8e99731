/*
 * Runs one build on a background thread, stores its result in result_, then hands it to on_end on
 * that thread; wait joins the thread and returns the stored result.
 */
#include "output/worker.hpp"

#include <system_error>

namespace lumivex::output {

bool OutputWorker::start(std::function<BuildResult()> run,
                         std::function<void(const BuildResult&)> on_end) {
    // A thread not yet joined refuses a new start, even if it has already finished.
    if (thread_.joinable()) return false;
    try {
        thread_ = std::thread([this, run = std::move(run), on_end = std::move(on_end)] {
            result_ = run();
            if (on_end) on_end(result_);
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

BuildResult OutputWorker::wait() {
    if (thread_.joinable()) thread_.join();
    return result_;
}

}  // namespace lumivex::output
