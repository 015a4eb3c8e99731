/*
 * Reads the faulting instruction address on x86-64 from the RIP register saved in the signal's
 * ucontext; the siginfo is not used.
 */
#include <signal.h>
#include <ucontext.h>

#include <cstdint>

#include "platform/crash_handler.hpp"

namespace lumivex::platform {

uintptr_t crash_instruction_pointer(const void* ucontext, const void*) {
    if (!ucontext) return 0;
    const auto* uc = static_cast<const ucontext_t*>(ucontext);
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
}

}  // namespace lumivex::platform
