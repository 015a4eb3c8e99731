// One output (GIF build, MP4 encoding) running on a thread of its own, while
// the caller's thread stays free: the command line waits for Ctrl+C (the
// window runs its outputs on its own runner). One run at a time.
#pragma once

#include <functional>
#include <thread>

#include "pipeline/progress.hpp"

namespace lumivex::pipeline {

class OutputWorker {
  public:
    OutputWorker() = default;
    OutputWorker(const OutputWorker&) = delete;
    OutputWorker& operator=(const OutputWorker&) = delete;
    ~OutputWorker() { wait(); }

    // Starts `run`; `on_end` receives its result on the worker thread. False
    // when a run is still going or no thread could be started.
    bool start(std::function<BuildResult()> run, std::function<void(const BuildResult&)> on_end);
    // Waits for the run to end and returns its result.
    BuildResult wait();

  private:
    std::thread thread_;
    BuildResult result_;
};

}  // namespace lumivex::pipeline
