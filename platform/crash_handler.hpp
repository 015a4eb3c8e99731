// Crash reporting. The signal handler does as little as a crashed process can
// safely do, whatever its other threads hold: it records the code and address
// and starts this program again as a crash helper ("--crash-report CODE
// ADDRESS"), which sends the report, tells the user and opens the crash page.
// When the helper has ended, the process ends as the signal would have ended
// it. Only the first crash is reported; a crash of another thread meanwhile
// waits for that end, and a crash helper never installs the handler.
#pragma once

#include <cstdint>
#include <string>

namespace lumivex::platform {

// Installs the handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT on an
// alternate stack. `helper` is the program to start (normally this one). The
// environment the helper gets is the one of this moment. Does nothing in a
// process that is itself a crash helper.
void install_crash_handler(const std::string& helper);

inline constexpr const char* kCrashHelperArgument = "--crash-report";

// The exception codes the service knows for each signal.
uint32_t crash_code_for_signal(int signal);
// "exceptionCode:0x%lx, EIP=0x%p".
std::string crash_report_text(uint32_t code, uintptr_t address);
// <service>/app_crash.asp?v=6.9&ecode=0x%lx&eip=0x%p& ("" when the service is off).
std::string crash_page_url(const std::string& service, uint32_t code, uintptr_t address);
inline constexpr const char* kCrashMessage =
    "Lumivexgif动态图制作工具 "
    "已停止工作。\n\n出现了一个问题，导致软件停止工作。请进入软件官网联系客服。";

// The faulting instruction of a signal context (0 when it cannot be told).
uintptr_t crash_instruction_pointer(const void* ucontext, const void* siginfo);

}  // namespace lumivex::platform
