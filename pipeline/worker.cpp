/*
 * Runs one job on a thread of its own and keeps its BuildResult in result_ for wait to hand back
 * after joining.
 */
#include "pipeline/worker.hpp"

#include "support/threads.hpp"

namespace lumivex::pipeline {

bool OutputWorker::start(std::function<BuildResult()> run,
                         std::function<void(const BuildResult&)> on_end) {
    // A thread that has finished stays joinable until wait() joins it, so start keeps refusing
    // until then.
    if (thread_.joinable()) return false;
    std::optional<std::thread> t =
        support::try_start_thread([this, run = std::move(run), on_end = std::move(on_end)] {
            result_ = run();
            if (on_end) on_end(result_);
        });
    if (!t) return false;
    thread_ = std::move(*t);
    return true;
}

BuildResult OutputWorker::wait() {
    if (thread_.joinable()) thread_.join();
    return result_;
}

}  // namespace lumivex::pipeline
