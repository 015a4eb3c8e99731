#include "support/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "support/files.hpp"
#include "support/pending_files.hpp"
#include "support/problems.hpp"

namespace lumivex::support {

unsigned process_umask() {
    std::FILE* f = std::fopen("/proc/self/status", "re");
    unsigned mask = 022;
    if (f) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
        std::fclose(f);
    }
    return mask & 0777;
}

AtomicFile::~AtomicFile() {
    discard();
}

bool AtomicFile::create(const std::string& target, const std::string& suffix, std::string* reason) {
    discard();
    const std::string folder = parent_of(target);
    std::string name(file_name_of(target));
    // Room for the dot, the random part and the suffix within a name's 255
    // bytes; a cut never leaves half a UTF-8 character.
    const size_t room = suffix.size() < 200 ? 255 - 8 - suffix.size() : 0;
    if (name.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) --cut;
        name.resize(cut);
    }
    const std::string tmpl =
        join_path(folder.empty() ? "." : folder, "." + name + ".XXXXXX" + suffix);
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkostemps creates the file exclusively with mode 0600.
    const int fd = ::mkostemps(buf.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) {
        if (reason) *reason = errno_reason(errno, true);
        return false;
    }
    fd_ = fd;
    temp_ = buf.data();
    target_ = target;
    // A second Ctrl+C ends the program at once: it takes this file along.
    remember_pending_file(temp_);
    return true;
}

bool AtomicFile::write(std::string_view data, std::string* reason) {
    if (fd_ < 0) {
        if (reason) *reason = errno_reason(EBADF, true);
        return false;
    }
    while (!data.empty()) {
        const ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (reason) *reason = errno_reason(errno, true);
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void AtomicFile::close_fd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool AtomicFile::commit(std::string* reason) {
    if (temp_.empty()) {
        if (reason) *reason = errno_reason(ENOENT, true);
        return false;
    }
    auto give_up = [&](int error) {
        if (reason) *reason = errno_reason(error, true);
        discard();
        return false;
    };
    // A late write error (a full disk over NFS) shows only here.
    const int own = fd_;
    fd_ = -1;
    if (own >= 0 && ::close(own) != 0) return give_up(errno);
    // Opened again by name: a writer that had the file by its name wrote
    // through its own descriptor. The data reaches the disk before the name
    // does, so a crash never leaves an empty file in place of the earlier one.
    const int fd = ::open(temp_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return give_up(errno);
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return give_up(error);
    }
    // Private while written; the result gets the mode of the file it
    // replaces (a read-only file stays read-only), else the usual mode. A file
    // system without modes (a FAT stick) refuses, and the file is still good.
    struct stat old {};
    const bool replaces = ::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    ::fchmod(fd, replaces ? static_cast<mode_t>(old.st_mode & 07777)
                          : static_cast<mode_t>(0666 & ~process_umask()));
    ::close(fd);
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) return give_up(errno);
    forget_pending_file(temp_);
    temp_.clear();
    // The new name itself reaches the disk.
    const std::string folder = parent_of(target_);
    const int dir =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void AtomicFile::discard() {
    close_fd();
    if (temp_.empty()) return;
    ::unlink(temp_.c_str());
    forget_pending_file(temp_);
    temp_.clear();
}

bool write_atomically(const std::string& path,
                      const std::function<bool(AtomicFile& file, std::string* reason)>& write,
                      std::string* reason, const std::string& suffix) {
    std::string why;
    AtomicFile file;
    if (!file.create(path, suffix, &why) || !write(file, &why) || !file.commit(&why)) {
        file.discard();
        if (reason) *reason = why;
        return false;
    }
    return true;
}

bool write_atomically(const std::string& path, std::string_view data, std::string* reason) {
    return write_atomically(
        path, [data](AtomicFile& file, std::string* why) { return file.write(data, why); }, reason);
}

}  // namespace lumivex::support
