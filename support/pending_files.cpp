/*
 * Keeps up to sixteen paths in a fixed table whose slots each carry an atomic state: remembering
 * claims a free slot, forgetting frees the ready slot that holds the path, and the sweep unlinks
 * every ready path, all without allocating or locking.
 */
#include "support/pending_files.hpp"

#include <unistd.h>

#include <atomic>
#include <cstring>

namespace lumivex::support {

namespace {

// A slot is Busy while one caller fills or compares it, so the sweep skips it and no other caller
// can claim it.
enum : int { kFree = 0, kBusy = 1, kReady = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    char path[4096] = {};
};

Slot g_slots[16];

}  // namespace

bool remember_pending_file(const std::string& path) {
    if (path.empty() || path.size() >= sizeof g_slots[0].path) return false;
    for (Slot& s : g_slots) {
        int expected = kFree;
        if (!s.state.compare_exchange_strong(expected, kBusy)) continue;
        std::memcpy(s.path, path.c_str(), path.size() + 1);
        s.state.store(kReady);
        return true;
    }
    return false;
}

void forget_pending_file(const std::string& path) {
    for (Slot& s : g_slots) {
        int expected = kReady;
        if (!s.state.compare_exchange_strong(expected, kBusy)) continue;
        if (path == s.path) {
            s.path[0] = '\0';
            s.state.store(kFree);
            return;
        }
        s.state.store(kReady);
    }
}

void remove_pending_files_now() {
    for (Slot& s : g_slots)
        if (s.state.load() == kReady) ::unlink(s.path);
}

}  // namespace lumivex::support
