#pragma once

namespace lumivex::platform {

// Keeps freed pixel buffers in the heap instead of handing every one back to
// the kernel: a GIF build allocates and frees thousands of frame-sized blocks,
// and with the default thresholds most of its time goes to mmap, munmap and
// page faults. Call once, before the work starts.
void tune_allocator();
// Hands the freed memory kept that way back to the kernel: for the window,
// once a long piece of work has ended and it waits for the user again.
void release_free_memory();

}  // namespace lumivex::platform
