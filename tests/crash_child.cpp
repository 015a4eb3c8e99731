// A program that crashes on purpose, with the crash handler installed and the
// given program as its helper:
//
//   crash_child HELPER [MODE]
//
//   null                 (the default) the only thread writes through a null pointer
//   threads-null         four threads busy with malloc and free; then the main
//                        thread writes through a null pointer
//   threads-double-free  the same, but the main thread frees a block twice, which
//                        glibc notices inside free() with the arena locked
//   threads-malloc-crash the same, but the main thread damages a freed block's
//                        links, so that malloc() reads near address 0 with the
//                        arena locked
//   threads-all-crash    four threads write through a null pointer at once
//
// Just before the crash it writes "crash_child: crashing" to stderr.
//
// Started as "crash_child --crash-report CODE ADDRESS" it stands in for the
// helper: it appends "CODE ADDRESS" to the file $LUMIVEX_TEST_HELPER_LOG and
// then, by $LUMIVEX_TEST_HELPER, installs the crash handler as any start-up
// would and aborts ("crash"), or takes a second before it ends ("slow").
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/crash_handler.hpp"

namespace {

constexpr int kThreads = 4;
std::atomic<int> g_started{0};
std::atomic<bool> g_go{false};
// Where the blocks go: memory the compiler must see as shared, so that it
// keeps every malloc and every write.
char* volatile g_sink[kThreads];
char* volatile g_block;
char* volatile g_neighbour;

void say(const char* text) {
    [[maybe_unused]] ssize_t n = ::write(2, text, std::strlen(text));
}

[[noreturn]] void write_through_null() {
    say("crash_child: crashing\n");
    // An address the compiler cannot see through: the write really happens.
    volatile uintptr_t where = 16;
    *reinterpret_cast<volatile int*>(where) = 1;
    std::abort();  // not reached
}

void busy(int index) {
    uint32_t x = 2463534242u + static_cast<uint32_t>(index);
    for (long round = 0;; ++round) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const size_t size = 16 + x % 70000;
        char* p = static_cast<char*>(std::malloc(size));
        if (p) {
            p[0] = 1;
            p[size - 1] = 2;
        }
        g_sink[index] = p;
        std::free(g_sink[index]);
        if (round == 200) g_started.fetch_add(1);
    }
}

void crash_when_told() {
    g_started.fetch_add(1);
    while (!g_go.load()) {
    }
    write_through_null();
}

void start_threads(void (*body)(int)) {
    for (int i = 0; i < kThreads; ++i) std::thread(body, i).detach();
    while (g_started.load() < kThreads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void double_free() {
    // Too big for the per-thread cache and with a neighbour in use, so the
    // second free() fails inside the arena, under its lock.
    g_block = static_cast<char*>(std::malloc(8000));
    g_neighbour = static_cast<char*>(std::malloc(8000));
    g_block[0] = 1;
    g_neighbour[0] = 1;
    std::free(g_block);
    say("crash_child: crashing\n");
    std::free(g_block);
}

void crash_inside_malloc() {
    // A freed block too big for the per-thread cache waits in the arena's
    // unsorted list. With its back link bent to a near-null address, the next
    // malloc() of a bigger block follows it while it holds the arena's lock.
    g_block = static_cast<char*>(std::malloc(8000));
    g_neighbour = static_cast<char*>(std::malloc(8000));
    g_block[0] = 1;
    g_neighbour[0] = 1;
    std::free(g_block);
    const uintptr_t near_null = 16;
    std::memcpy(g_block + sizeof(void*), &near_null, sizeof near_null);
    say("crash_child: crashing\n");
    g_sink[0] = static_cast<char*>(std::malloc(9000));
}

int act_as_helper(char** argv) {
    if (const char* log = std::getenv("LUMIVEX_TEST_HELPER_LOG")) {
        const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const std::string line = std::string(argv[2]) + " " + argv[3] + "\n";
        if (fd >= 0) {
            [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }
    const char* how = std::getenv("LUMIVEX_TEST_HELPER");
    const std::string mode = how ? how : "";
    if (mode == "crash") {
        lumivex::platform::install_crash_handler(argv[0]);
        // A signal of its own, so that a mask inherited from the crashed
        // process cannot be what stops a second helper.
        std::abort();
    }
    if (mode == "slow") std::this_thread::sleep_for(std::chrono::seconds(1));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], lumivex::platform::kCrashHelperArgument) == 0)
        return act_as_helper(argv);
    if (argc < 2) return 2;
    const std::string mode = argc > 2 ? argv[2] : "null";
    lumivex::platform::install_crash_handler(argv[1]);
    if (mode == "null") {
        write_through_null();
    } else if (mode == "threads-null") {
        start_threads(busy);
        write_through_null();
    } else if (mode == "threads-double-free") {
        start_threads(busy);
        double_free();
    } else if (mode == "threads-malloc-crash") {
        // The busy threads have arenas of their own; the main thread's is
        // the one that gets damaged.
        start_threads(busy);
        crash_inside_malloc();
    } else if (mode == "threads-all-crash") {
        start_threads([](int) { crash_when_told(); });
        say("crash_child: crashing\n");
        g_go.store(true);
        for (;;) ::pause();
    }
    return 2;
}
