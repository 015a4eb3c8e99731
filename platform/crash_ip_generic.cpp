#include <signal.h>

#include <cstdint>

#include "platform/crash_handler.hpp"

namespace lumivex::platform {

// Without the machine's register layout, the faulting address is the best
// the signal tells.
uintptr_t crash_instruction_pointer(const void*, const void* siginfo) {
    if (!siginfo) return 0;
    return reinterpret_cast<uintptr_t>(static_cast<const siginfo_t*>(siginfo)->si_addr);
}

}  // namespace lumivex::platform
