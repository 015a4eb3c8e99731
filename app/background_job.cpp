#include "app/background_job.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <chrono>

#include "support/threads.hpp"

namespace lumivex::app {

BackgroundJob::BackgroundJob(QObject* parent) : QObject(parent) {}

BackgroundJob::~BackgroundJob() {
    stop_and_wait();
}

void BackgroundJob::start(Work work, std::function<void()> ended, support::PromptOwner owner) {
    stop_and_wait();
    stop_ = 0;
    returned_ = false;
    ended_ = std::move(ended);
    QPointer<BackgroundJob> self(this);
    thread_ = support::start_jthread(
        [this, self, work = std::move(work)] {
            work(&stop_);
            returned_ = true;
            // Dropped with the job: a call for a deleted object is never made.
            QMetaObject::invokeMethod(
                this,
                [self] {
                    if (self) self->finish();
                },
                Qt::QueuedConnection);
        },
        owner);
}

void BackgroundJob::request_stop(int level) {
    int now = stop_.load();
    while (now < level && !stop_.compare_exchange_weak(now, level)) {
    }
}

void BackgroundJob::finish() {
    if (!thread_.joinable()) return;
    // The work's last act was to post this: joining only waits for its return.
    thread_.join();
    std::function<void()> ended = std::move(ended_);
    ended_ = nullptr;
    if (ended) ended();
}

void BackgroundJob::stop_and_wait() {
    if (!thread_.joinable()) return;
    request_stop(1);
    ended_ = nullptr;
    while (!returned_) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Its posted end may have come while the loop ran, and joined it already.
    if (thread_.joinable()) thread_.join();
}

}  // namespace lumivex::app
