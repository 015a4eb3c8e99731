// A program that crashes on purpose, with the crash handler installed and the
// given program as its helper.
#include <cstdint>

#include "platform/crash_handler.hpp"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    lumivex::platform::install_crash_handler(argv[1]);
    // An address the compiler cannot see through: the write really happens.
    volatile uintptr_t where = 16;
    *reinterpret_cast<volatile int*>(where) = 1;
    return 0;
}
