// Replacing a file all at once. The new content goes into a hidden temporary
// file beside the target, reaches the disk, and only then takes the target's
// name, so a reader, a crash or a second writer sees either the earlier file or
// the complete new one, never a part of it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace lumivex::support {

// One temporary file on its way to a target's name. While it exists it is on
// the pending list (a second Ctrl+C removes it); the destructor removes a file
// that was not committed.
class AtomicFile {
  public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    // Creates ".NAME.XXXXXX" + `suffix` in the target's folder, exclusively and
    // private (mode 0600). False with the reason, for the user.
    bool create(const std::string& target, const std::string& suffix, std::string* reason);

    // The temporary file, for writers that open it by name; "" when none.
    const std::string& path() const { return temp_; }
    // Appends to the temporary file.
    bool write(std::string_view data, std::string* reason);

    // Flushes the file to the disk, gives it the mode of the file it replaces
    // or else the one a new file of this process gets (0666 less the umask),
    // renames it over the target and
    // flushes the folder. On failure `reason` tells why and the temporary file
    // is gone; the target is untouched.
    bool commit(std::string* reason);
    // Removes the temporary file; the target is untouched.
    void discard();

  private:
    void close_fd();

    std::string target_;
    std::string temp_;
    int fd_ = -1;
};

// Replaces `path` with what `write` puts into the temporary file (through
// AtomicFile::write, or by opening AtomicFile::path). When `write` returns
// false, with its reason, the earlier file stays as it was.
bool write_atomically(const std::string& path,
                      const std::function<bool(AtomicFile& file, std::string* reason)>& write,
                      std::string* reason, const std::string& suffix = std::string());
// Replaces `path` with `data`.
bool write_atomically(const std::string& path, std::string_view data, std::string* reason);

// The process's file creation mask, read without changing it: umask() itself
// would race other threads creating files.
unsigned process_umask();

}  // namespace lumivex::support
