#include "platform/work_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/folders.hpp"
#include "platform/recovery.hpp"
#include "support/files.hpp"
#include "support/problems.hpp"
#include "support/text.hpp"

namespace lumivex::platform {

namespace {

constexpr const char* kLockName = ".lock";
constexpr const char* kRunPrefix = "run-";
constexpr const char* kNewPrefix = ".new-";
// A subfolder still being set up has no lock yet; one left that way for this
// long belongs to an instance that died while starting.
constexpr time_t kUnfinishedAge = 3600;

std::mutex g_mutex;
std::string g_work_folder;
std::string g_instance_folder;
int g_instance_lock = -1;
bool g_release_registered = false;
std::atomic<int> g_counter{1001};

bool owned_private_dir(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Deletes the entry `name` of the folder `dir` and, for a folder, everything
// in it; links are removed, never followed.
void remove_entry_at(int dir, const char* name) {
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(dir, name, 0);
        return;
    }
    int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (DIR* d = ::fdopendir(fd)) {
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        for (const std::string& n : names) remove_entry_at(::dirfd(d), n.c_str());
        ::closedir(d);  // closes fd
    } else {
        ::close(fd);
    }
    ::unlinkat(dir, name, AT_REMOVEDIR);
}

// Deletes the files of `folder` but keeps the folder and `keep`.
void empty_folder(const std::string& folder, const char* keep) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != ".." && (!keep || n != keep)) names.push_back(n);
    }
    for (const std::string& n : names) remove_entry_at(::dirfd(d), n.c_str());
    ::closedir(d);
}

void release_at_exit() {
    release_instance_folder();
}

std::string temp_based_work_folder(const std::string& temp_folder) {
    std::string dir = temp_folder + "LumivexGifTemp";
    if (make_private_folder(dir)) return dir;
    // Someone else's folder of that name in a shared /tmp.
    dir += "-" + std::to_string(::geteuid());
    if (make_private_folder(dir)) return dir;
    // Even that name is taken: a fresh folder nobody could have prepared.
    std::string pattern = dir + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data())) return buf.data();
    return std::string();
}

}  // namespace

bool make_private_folder(const std::string& path) {
    if (path.empty()) return false;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // Check and narrow what is there through one handle, so it cannot be
    // swapped for a link in between.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && owned_private_dir(st);
    if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok && ::access(path.c_str(), W_OK | X_OK) == 0;
}

std::string choose_work_folder(const std::string& program_folder, const std::string& desktop_folder,
                               const std::string& temp_folder) {
    // Room is left for the work folders and files inside it.
    const bool temp_usable =
        !temp_folder.empty() && temp_folder.size() <= support::kMaxPathBytes - 512;
    if (program_folder.find(desktop_folder) != std::string::npos && temp_usable) {
        std::string dir = temp_based_work_folder(temp_folder);
        if (!dir.empty()) return dir;
    }
    std::string own = support::join_path(program_folder, "temp");
    if (program_folder_is_own(program_folder) && make_private_folder(own)) return own;
    // An installed program cannot keep its work files beside itself.
    if (temp_usable) {
        std::string dir = temp_based_work_folder(temp_folder);
        if (!dir.empty()) return dir;
    }
    return own;
}

int remove_stale_instance_folders(const std::string& base) {
    int base_fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (base_fd < 0) return 0;
    DIR* d = ::fdopendir(base_fd);
    if (!d) {
        ::close(base_fd);
        return 0;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (support::starts_with(n, kRunPrefix) || support::starts_with(n, kNewPrefix))
            names.push_back(n);
    }
    const std::string own = instance_folder();
    int removed = 0;
    for (const std::string& n : names) {
        if (support::join_path(base, n) == own) continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !owned_private_dir(st))
            continue;
        const std::string lock_path = support::join_path(support::join_path(base, n), kLockName);
        int lock = ::open(lock_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        bool stale;
        if (lock < 0) {
            // A running instance locks its folder before giving it its
            // "run-" name; a folder without a lock never was one, or its
            // instance died while setting up.
            stale = support::starts_with(n, kRunPrefix) ||
                    std::time(nullptr) - st.st_mtime > kUnfinishedAge;
        } else {
            stale = ::flock(lock, LOCK_EX | LOCK_NB) == 0;
        }
        // An ended instance whose editing waits to be recovered keeps its
        // frames until the user has answered.
        if (stale && recovery_waits_for(support::join_path(base, n))) stale = false;
        if (stale) {
            remove_entry_at(::dirfd(d), n.c_str());
            ++removed;
        }
        if (lock >= 0) ::close(lock);
    }
    ::closedir(d);
    return removed;
}

int lock_ended_instance_folder(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return -2;
    if (!owned_private_dir(st)) return -1;
    int lock =
        ::open(support::join_path(folder, kLockName).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    // Without a lock file (it died setting up) the folder itself is locked,
    // as another start would lock it.
    if (lock < 0) lock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock < 0) return -1;
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        return -1;
    }
    return lock;
}

void remove_ended_instance_folder(const std::string& folder) {
    if (folder.empty() || folder == instance_folder()) return;
    const std::string parent = support::parent_of(folder);
    int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return;
    remove_entry_at(dir, std::string(support::file_name_of(folder)).c_str());
    ::close(dir);
}

std::string claim_instance_folder(const std::string& base) {
    remove_stale_instance_folders(base);
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string pattern = support::join_path(base, std::string(kNewPrefix) + "XXXXXX");
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) return std::string();
        const std::string fresh = buf.data();
        const std::string suffix = fresh.substr(fresh.size() - 6);
        int lock = ::open(support::join_path(fresh, kLockName).c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            if (lock >= 0) ::close(lock);
            empty_folder(fresh, nullptr);
            ::rmdir(fresh.c_str());
            return std::string();
        }
        // Named "run-" only once it is locked, so a starting instance never
        // takes it for the folder of one that has ended.
        const std::string run = support::join_path(base, std::string(kRunPrefix) + suffix);
        if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, run.c_str(), RENAME_NOREPLACE) != 0) {
            ::close(lock);
            empty_folder(fresh, nullptr);
            ::rmdir(fresh.c_str());
            if (errno == EEXIST) continue;
            return std::string();
        }
        std::lock_guard<std::mutex> guard(g_mutex);
        if (g_instance_lock >= 0) ::close(g_instance_lock);
        g_instance_lock = lock;
        g_instance_folder = run;
        g_work_folder = run;
        if (!g_release_registered) {
            g_release_registered = true;
            std::atexit(release_at_exit);
        }
        return run;
    }
    return std::string();
}

std::string instance_folder() {
    std::lock_guard<std::mutex> guard(g_mutex);
    return g_instance_folder;
}

void empty_instance_folder() {
    const std::string folder = instance_folder();
    if (!folder.empty()) empty_folder(folder, kLockName);
}

void release_instance_folder() {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (g_instance_folder.empty()) return;
    empty_folder(g_instance_folder, nullptr);
    ::rmdir(g_instance_folder.c_str());
    if (g_instance_lock >= 0) ::close(g_instance_lock);
    g_instance_lock = -1;
    if (g_work_folder == g_instance_folder) g_work_folder.clear();
    g_instance_folder.clear();
}

std::string work_folder() {
    std::lock_guard<std::mutex> guard(g_mutex);
    return g_work_folder;
}

void set_work_folder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_work_folder = folder;
}

std::string make_work_file_name(const std::string& ext) {
    const std::string folder = work_folder();
    for (;;) {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        char stamp[16];
        std::strftime(stamp, sizeof stamp, "%H-%M-%S", &local);
        const int n = g_counter.fetch_add(1);
        std::string path =
            support::join_path(folder, std::string(stamp) + "-" + std::to_string(n) + "." + ext);
        // Created here, so no other writer can have the same name.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) return path;
    }
}

}  // namespace lumivex::platform
