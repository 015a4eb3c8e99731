// The thread that owns the window, the frame list and every message box, and
// how a worker gets something done there: the work is posted to the owner's
// event loop and the worker waits for it. On the owner's own thread the work
// runs at once. The window posts with a queued call into Qt's event loop; the
// command line has no loop and its owner is whoever asks.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "support/prompter.hpp"

namespace lumivex::support {

class OwnerThread {
  public:
    using Post = std::function<void(std::function<void()>)>;

    // Made on the owner's thread. Without `post` every caller counts as the owner.
    explicit OwnerThread(Post post = nullptr)
        : OwnerThread(std::move(post), std::this_thread::get_id()) {}
    OwnerThread(Post post, std::thread::id owner) : post_(std::move(post)), id_(owner) {}

    bool on_owner() const { return !post_ || std::this_thread::get_id() == id_; }

    // Runs `f` on the owner's thread and returns its result. The owner must
    // keep its event loop running while a worker waits here (it never joins a
    // worker before the worker's end has arrived).
    template <typename F>
    auto call(F&& f) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if (on_owner()) return f();
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
        post_([&] {
            if constexpr (std::is_void_v<R>) {
                f();
            } else {
                result.emplace(f());
            }
            std::lock_guard<std::mutex> lock(m);
            done = true;
            cv.notify_one();
        });
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done; });
        if constexpr (!std::is_void_v<R>) return std::move(*result);
    }

  private:
    Post post_;
    std::thread::id id_;
};

// Asks every question on the owner's thread through `inner` (a message box
// there), whichever thread asks; the asking worker waits for the answer.
class OwnerThreadPrompter : public Prompter {
  public:
    OwnerThreadPrompter(Prompter& inner, OwnerThread& owner) : inner_(inner), owner_(owner) {}
    PromptAnswer show(PromptOwner owner, std::string_view text, std::string_view caption,
                      PromptIcon icon, PromptButtons buttons) override {
        return owner_.call([&] { return inner_.show(owner, text, caption, icon, buttons); });
    }

  private:
    Prompter& inner_;
    OwnerThread& owner_;
};

}  // namespace lumivex::support
