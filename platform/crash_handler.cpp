#include "platform/crash_handler.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/product.hpp"

namespace lumivex::platform {

namespace {

// Everything the handler touches is made ready at installation: it may not
// allocate, lock or format.
char g_helper[4096];
char g_code[24];
char g_address[24];
char* g_argv[5];
volatile sig_atomic_t g_in_handler = 0;
alignas(16) char g_alt_stack[64 * 1024];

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

extern "C" void on_crash(int sig, siginfo_t* info, void* context) {
    if (!g_in_handler) {
        g_in_handler = 1;
        to_hex(crash_code_for_signal(sig), g_code);
        to_hex(crash_instruction_pointer(context, info), g_address);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execv(g_helper, g_argv);
            ::_exit(127);
        }
        if (pid > 0) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    // The process ends as the signal would have ended it.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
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
    char query[128];
    std::snprintf(query, sizeof query, "v=%0.1f&ecode=0x%lx&eip=0x%lx&", kVersion,
                  static_cast<unsigned long>(code), static_cast<unsigned long>(address));
    return base + "/app_crash.asp?" + query;
}

void install_crash_handler(const std::string& helper) {
    std::snprintf(g_helper, sizeof g_helper, "%s", helper.c_str());
    g_argv[0] = g_helper;
    g_argv[1] = const_cast<char*>(kCrashHelperArgument);
    g_argv[2] = g_code;
    g_argv[3] = g_address;
    g_argv[4] = nullptr;
    stack_t ss{};
    ss.ss_sp = g_alt_stack;
    ss.ss_size = sizeof g_alt_stack;
    ::sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = on_crash;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace lumivex::platform
