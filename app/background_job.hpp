// One piece of the window's background work: its thread, its stop flag and
// its end, which runs on the window's thread after the thread has been
// joined. Never detached: stop_and_wait() (and the destructor) asks the work
// to stop and waits for it, running the event loop meanwhile, because the
// work may be waiting for the window's thread to commit a frame or to answer
// a question.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <thread>

#include "support/prompter.hpp"

namespace lumivex::app {

class BackgroundJob : public QObject {
    Q_OBJECT
  public:
    // The work gets the job's stop flag (non-zero: stop as soon as possible).
    // A level rather than a yes or no: an output stopped by the user keeps
    // what it can (1), one stopped by the exit keeps nothing (2). The work
    // may set it itself after a failure it has already told.
    using Work = std::function<void(std::atomic<int>* stop)>;

    explicit BackgroundJob(QObject* parent = nullptr);
    ~BackgroundJob() override;

    // Starts `work`; `ended` runs on this object's thread once the work has
    // returned and its thread is joined. A thread the system refuses ends the
    // program with "启动线程失败" (owned by `owner`).
    void start(Work work, std::function<void()> ended, support::PromptOwner owner = nullptr);
    bool running() const { return thread_.joinable(); }
    // Asks the work to stop; its end comes as usual. A level only rises.
    void request_stop(int level = 1);
    // The stop level of the running or last work.
    int stop_level() const { return stop_.load(); }
    // Asks the work to stop and waits for its thread; `ended` is not run.
    void stop_and_wait();

  private:
    void finish();

    std::atomic<int> stop_{0};
    std::atomic<bool> returned_{false};
    std::function<void()> ended_;
    std::jthread thread_;
};

}  // namespace lumivex::app
