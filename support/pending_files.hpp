// Files being written that a signal ending the program must not leave behind:
// a half-written temporary file beside the user's GIF or MP4. The list is kept
// so that a signal handler can walk it without allocating or locking.
#pragma once

#include <string>

namespace lumivex::support {

// Remembers `path` until forget_pending_file. False when the list is full
// (the file is then only not removed by a signal).
bool remember_pending_file(const std::string& path);
void forget_pending_file(const std::string& path);
// Deletes every remembered file. Async-signal-safe: only unlink.
void remove_pending_files_now();

}  // namespace lumivex::support
