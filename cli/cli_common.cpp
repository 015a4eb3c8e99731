/*
 * Process-wide helpers for the command-line tool. It keeps the start arguments for the restart
 * hook and builds the startup hooks, and a shared stop flag is set by SIGINT or SIGTERM.
 * StderrProgress draws progress on stderr, and a few text helpers round it out.
 */
#include "cli/cli_common.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "net/service.hpp"
#include "platform/folders.hpp"
#include "support/files.hpp"
#include "support/pending_files.hpp"
#include "support/product.hpp"

namespace lumivex::cli {

namespace {

// Filled by set_original_args; the restart hook reads it only when it runs.
std::vector<std::string> g_original_args;
std::atomic<int> g_stop{0};

void open_page(const std::string& url) {
    std::fprintf(stderr, "%s\n", url.c_str());
    support::spawn_detached({"xdg-open", url});
}

// exchange returns the previous value, so the first signal only sets the flag to 1 for the running
// job to notice. The second sees 1, removes pending files and exits with kExitStopped.
extern "C" void on_interrupt(int) {
    if (g_stop.exchange(1) != 0) {
        // The second one ends the program now, without a half-written file.
        support::remove_pending_files_now();
        ::_exit(kExitStopped);
    }
}

}  // namespace

void set_original_args(int argc, char** argv) {
    g_original_args.assign(argv, argv + argc);
}

platform::StartupHooks startup_hooks() {
    platform::StartupHooks hooks;
    hooks.restart = [] { return platform::restart_program(g_original_args); };
    hooks.open_page = open_page;
    // The settings store is opened on each report to read the service URL at that moment.
    hooks.report_error = [](const std::string& kind, const std::string& text) {
        platform::RegistryStore store = platform::settings_store();
        net::report_error(platform::service_url_setting(store), kind, text);
    };
    return hooks;
}

std::atomic<int>& stop_flag() {
    return g_stop;
}

void install_stop_on_interrupt() {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

StderrProgress::StderrProgress(int total, bool quiet)
    : total_(total), quiet_(quiet), tty_(::isatty(2) == 1) {}

StderrProgress::~StderrProgress() {
    finish();
}

// The phase is the text before the first ':', or all of it; for "Encoding: frame 3" it is
// "Encoding". Off a terminal only a change of phase prints a line. On a terminal the line is
// redrawn after a carriage return and ends with an erase-to-end-of-line escape.
void StderrProgress::report(const std::string& text, int position) {
    if (quiet_) return;
    const std::string phase = text.substr(0, text.find(':'));
    if (!tty_) {
        if (phase != phase_) std::fprintf(stderr, "%s\n", phase.c_str());
        phase_ = phase;
        return;
    }
    phase_ = phase;
    std::string line = "\r" + text;
    if (position >= 0 && total_ > 0) {
        const int width = 30;
        // With position 5 of total 20: 5*30/20 = 7 '#' and 23 '.'. A negative position or a total
        // of 0 draws no bar.
        const int filled = std::min(width, position * width / total_);
        line += " [" + std::string(static_cast<size_t>(filled), '#') +
                std::string(static_cast<size_t>(width - filled), '.') + "]";
    }
    line += "\x1b[K";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    bar_open_ = true;
}

// Ends a redrawn line so later output starts fresh; clearing bar_open_ makes the destructor's
// second call print nothing.
void StderrProgress::finish() {
    if (bar_open_) std::fputs("\n", stderr);
    bar_open_ = false;
}

// Only a CR LF pair becomes one space, so "a\r\nb" gives "a b"; a lone '\n' or '\r' is copied
// unchanged.
std::string one_line(const std::string& entry) {
    std::string line;
    line.reserve(entry.size());
    for (size_t i = 0; i < entry.size(); ++i) {
        if (entry[i] == '\r' && i + 1 < entry.size() && entry[i + 1] == '\n') {
            line += ' ';
            ++i;
        } else {
            line += entry[i];
        }
    }
    return line;
}

// Returns kExitUsage so callers can return its result directly.
int usage_error(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "lumivexgif-cli %s: %s\n（帮助: lumivexgif-cli %s --help）\n",
                 command.c_str(), message.c_str(), command.c_str());
    return kExitUsage;
}

}  // namespace lumivex::cli
