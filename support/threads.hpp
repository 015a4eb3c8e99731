// Starting worker threads. A thread that cannot be started ends the program
// with "启动线程失败", on the thread that tried (the owner's, never a worker's),
// instead of an exception escaping from std::thread.
#pragma once

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "support/prompter.hpp"

namespace lumivex::support {

[[noreturn]] void thread_start_failed(PromptOwner owner = nullptr);

// A started thread, or nullopt when the system gave none.
template <typename F>
std::optional<std::thread> try_start_thread(F&& f) {
    try {
        return std::thread(std::forward<F>(f));
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

// The same as a std::jthread (joined when it goes).
template <typename F>
std::jthread start_jthread(F&& f, PromptOwner owner = nullptr) {
    try {
        return std::jthread(std::forward<F>(f));
    } catch (const std::system_error&) {
        thread_start_failed(owner);
    }
}

// A started thread; the program ends as above when there is none.
template <typename F>
std::thread start_thread(F&& f, PromptOwner owner = nullptr) {
    std::optional<std::thread> t = try_start_thread(std::forward<F>(f));
    if (!t) thread_start_failed(owner);
    return std::move(*t);
}

}  // namespace lumivex::support
