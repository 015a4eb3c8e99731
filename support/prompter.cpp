/*
 * Holds the process-wide prompter, detail sink and fatal exit code as globals shared by every
 * thread, with a stderr prompter as the fallback when none is installed. The prompter and the code
 * are atomics; the sink, a std::function, sits behind a mutex.
 */
#include "support/prompter.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "support/threads.hpp"

namespace lumivex::support {

namespace {
StderrPrompter g_stderr_prompter;
std::atomic<Prompter*> g_prompter{nullptr};
std::atomic<bool> g_override_set{false};
std::atomic<int> g_override_code{0};
}  // namespace

PromptAnswer default_answer(PromptButtons buttons) {
    // Only the question layouts answer Yes; Ok and OkCancel answer Ok, so an unattended run
    // consents to every question.
    return buttons == PromptButtons::YesNo || buttons == PromptButtons::YesNoCopy
               ? PromptAnswer::Yes
               : PromptAnswer::Ok;
}

PromptAnswer StderrPrompter::show(PromptOwner, std::string_view text, std::string_view caption,
                                  PromptIcon, PromptButtons buttons) {
    std::string line;
    line.reserve(caption.size() + text.size() + 3);
    // Caption "提示" and text "x" print as "提示: x"; the 3 reserved bytes are ": " and the newline.
    line.append(caption).append(": ").append(text).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return default_answer(buttons);
}

Prompter& prompter() {
    Prompter* p = g_prompter.load();
    return p ? *p : g_stderr_prompter;
}

void set_prompter(Prompter* p) {
    g_prompter.store(p);
}

PromptAnswer prompt(std::string_view text, std::string_view caption, PromptIcon icon,
                    PromptOwner owner) {
    return prompter().show(owner, text, caption, icon, PromptButtons::Ok);
}

namespace {
std::mutex g_detail_mutex;
std::function<void(const std::string&)> g_detail_sink;
}  // namespace

void note_detail(std::string_view text) {
    if (text.empty()) return;
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard<std::mutex> lock(g_detail_mutex);
        // The sink is copied under the lock and called outside it, so a slow sink does not hold up
        // other threads and a sink may call set_detail_sink without deadlock.
        sink = g_detail_sink;
    }
    if (sink) sink(std::string(text));
}

void set_detail_sink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(g_detail_mutex);
    g_detail_sink = std::move(sink);
}

void set_fatal_exit_code(int code) {
    g_override_code.store(code);
    // The code is stored before the flag, so fatal_exit never sees the flag without the code.
    g_override_set.store(true);
}

void fatal_exit(int code) {
    std::fflush(nullptr);
    std::exit(g_override_set.load() ? g_override_code.load() : code);
}

void fatal_message(std::string_view text, std::string_view caption, PromptIcon icon, int code,
                   PromptOwner owner) {
    prompter().show(owner, text, caption, icon, PromptButtons::Ok);
    fatal_exit(code);
}

void thread_start_failed(PromptOwner owner) {
    fatal_message("启动线程失败", "提示", PromptIcon::Error, -1, owner);
}

}  // namespace lumivex::support
