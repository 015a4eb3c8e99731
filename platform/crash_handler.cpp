#include "platform/crash_handler.hpp"

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/product.hpp"
#include "support/text.hpp"

extern char** environ;

namespace lumivex::platform {

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Set in the helper's environment to the helper's own process id: a helper
// that installs the crash handler gets none, so its own crash cannot start
// another helper.
constexpr char kHelperMarkName[] = "LUMIVEX_CRASH_HELPER";
constexpr char kHelperMark[] = "LUMIVEX_CRASH_HELPER=";
constexpr size_t kHelperMarkLength = sizeof kHelperMark - 1;

// Everything the handler touches is made ready at installation. A crashed
// thread may hold malloc's or stdio's locks (a double free aborts inside
// free()), and other threads keep running: the handler may not allocate, lock
// or format, and may not duplicate the process the usual way either, as that
// takes those same locks first.
char g_helper[4096];
char g_code[24];
char g_address[24];
char* g_argv[5];
char** g_envp = nullptr;
char g_mark[kHelperMarkLength + 24];
struct sigaction g_default_action;
sigset_t g_no_signals;
// The thread that reports the crash; 0 while none does.
std::atomic<pid_t> g_reporter{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "the handler needs a lock-free flag");
alignas(16) char g_alt_stack[64 * 1024];
// The helper's start runs in this process's memory until execve replaces it,
// on a stack of its own so it cannot disturb the suspended handler's frame.
alignas(16) char g_helper_stack[64 * 1024];

void to_hex(uint64_t v, char* out) {
    static const char digits[] = "0123456789abcdef";
    char tmp[17];
    int n = 0;
    do {
        tmp[n++] = digits[v & 15];
        v >>= 4;
    } while (v && n < 16);
    out[0] = '0';
    out[1] = 'x';
    for (int i = 0; i < n; ++i) out[2 + i] = tmp[n - 1 - i];
    out[2 + n] = '\0';
}

void to_decimal(unsigned long v, char* out) {
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < 23);
    for (int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
    out[n] = '\0';
}

bool is_crash_helper() {
    const char* mark = std::getenv(kHelperMarkName);
    if (!mark || !*mark) return false;
    char* end = nullptr;
    const unsigned long pid = std::strtoul(mark, &end, 10);
    return *end == '\0' && pid == static_cast<unsigned long>(::getpid());
}

// The child shares the crashed process's memory (and its thread's TLS) until
// execve: nothing here may use the sanitizers' per-thread state or the heap.
__attribute__((no_sanitize("address", "undefined"))) int start_helper(void*) {
    // Its handlers are a copy of the parent's; the default ones and an open
    // mask are what the helper should start with.
    for (int sig : kCrashSignals) ::sigaction(sig, &g_default_action, nullptr);
    ::sigprocmask(SIG_SETMASK, &g_no_signals, nullptr);
    to_decimal(static_cast<unsigned long>(::getpid()), g_mark + kHelperMarkLength);
    ::execve(g_helper, g_argv, g_envp);
    ::_exit(127);
}

// Ends the process as the signal would have ended it without the handler.
void end_by_signal(int sig) {
    ::sigaction(sig, &g_default_action, nullptr);
    ::raise(sig);  // stays pending: the handler blocks its own signal
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    // Not reached; should it be, returning re-runs the faulting instruction,
    // or lets abort() go on, under the default action.
}

extern "C" void on_crash(int sig, siginfo_t* info, void* context) {
    const pid_t self = ::gettid();
    pid_t reporter = 0;
    if (g_reporter.compare_exchange_strong(reporter, self)) {
        to_hex(crash_code_for_signal(sig), g_code);
        to_hex(crash_instruction_pointer(context, info), g_address);
        // The calling thread is suspended until the helper has called execve
        // (or failed to and ended), so the helper's stack stays its own.
        const pid_t helper = ::clone(start_helper, g_helper_stack + sizeof g_helper_stack,
                                     CLONE_VM | CLONE_VFORK | SIGCHLD, nullptr);
        if (helper > 0) {
            int status = 0;
            while (::waitpid(helper, &status, 0) < 0 && errno == EINTR) {
            }
        }
    } else if (reporter != self) {
        // Another thread is reporting and ends the process when it is done;
        // a second report or a second helper would only repeat the first.
        for (;;) ::pause();
    }
    // Reported, or the reporting thread failed again on the way: end now.
    end_by_signal(sig);
}

}  // namespace

uint32_t crash_code_for_signal(int signal) {
    switch (signal) {
        case SIGSEGV:
        case SIGBUS:
            return 0xc0000005u;
        case SIGFPE:
            return 0xc0000094u;
        case SIGILL:
            return 0xc000001du;
        case SIGABRT:
            return 0xc0000409u;
        default:
            return 0xc0000001u;
    }
}

std::string crash_report_text(uint32_t code, uintptr_t address) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "exceptionCode:0x%lx, EIP=0x%lx",
                  static_cast<unsigned long>(code), static_cast<unsigned long>(address));
    return buf;
}

std::string crash_page_url(const std::string& service, uint32_t code, uintptr_t address) {
    if (service.empty() || service == "off") return std::string();
    std::string base = service;
    while (!base.empty() && base.back() == '/') base.pop_back();
    char query[96];
    std::snprintf(query, sizeof query, "&ecode=0x%lx&eip=0x%lx&", static_cast<unsigned long>(code),
                  static_cast<unsigned long>(address));
    return base + "/app_crash.asp?v=" + support::format_fixed(kVersion, 1) + query;
}

void install_crash_handler(const std::string& helper) {
    if (is_crash_helper()) return;

    const size_t length = std::min(helper.size(), sizeof g_helper - 1);
    std::memcpy(g_helper, helper.data(), length);
    g_helper[length] = '\0';
    g_argv[0] = g_helper;
    g_argv[1] = const_cast<char*>(kCrashHelperArgument);
    g_argv[2] = g_code;
    g_argv[3] = g_address;
    g_argv[4] = nullptr;

    // The environment as it is now, copied: another thread's setenv() may
    // move the live one at the moment of a crash.
    size_t count = 0;
    for (char** e = environ; e && *e; ++e) ++count;
    char** envp = new char*[count + 2];
    size_t k = 0;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, kHelperMark, kHelperMarkLength) != 0) envp[k++] = ::strdup(*e);
    std::memcpy(g_mark, kHelperMark, kHelperMarkLength + 1);
    envp[k++] = g_mark;
    envp[k] = nullptr;
    char** previous = g_envp;
    g_envp = envp;
    if (previous) {
        for (char** e = previous; *e; ++e)
            if (*e != g_mark) std::free(*e);
        delete[] previous;
    }

    std::memset(&g_default_action, 0, sizeof g_default_action);
    g_default_action.sa_handler = SIG_DFL;
    sigemptyset(&g_default_action.sa_mask);
    sigemptyset(&g_no_signals);

    stack_t ss{};
    ss.ss_sp = g_alt_stack;
    ss.ss_size = sizeof g_alt_stack;
    ::sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = on_crash;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kCrashSignals) ::sigaction(sig, &sa, nullptr);
}

}  // namespace lumivex::platform
