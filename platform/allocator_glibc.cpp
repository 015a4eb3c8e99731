#include <malloc.h>

#include "platform/allocator.hpp"

namespace lumivex::platform {

void tune_allocator() {
    // 32 MiB is the largest mmap threshold glibc accepts on 64-bit systems.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
}

void release_free_memory() {
    malloc_trim(0);
}

}  // namespace lumivex::platform
