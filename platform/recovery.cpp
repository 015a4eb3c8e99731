/*
 * Finds, names and handles recovery files in the user's state folder. recovery_file_for derives an
 * instance's file name from its work subfolder's name. take_left_recoveries scans the folder and
 * maps each file back to a subfolder under the given base. It then takes that ended folder's lock
 * and hands file, folder and lock descriptor to a LeftRecovery. The LeftRecovery closes the lock
 * when destroyed and can discard the file or rename it aside.
 */
#include "platform/recovery.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "platform/work_folder.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace lumivex::platform {

namespace {

constexpr const char* kPrefix = "recovery-";
constexpr const char* kSuffix = ".lvproj";

}  // namespace

std::string recovery_folder() {
    // Only an absolute XDG_STATE_HOME is used; a relative or empty one falls back to HOME, and
    // without HOME to /tmp.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return support::join_path(state, "lumivexgif");
    const char* home = std::getenv("HOME");
    return support::join_path(home && home[0] ? home : "/tmp", ".local/state/lumivexgif");
}

bool make_recovery_folder() {
    const std::string folder = recovery_folder();
    // Each missing folder on the way, private as the state folder should be.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        // Starting the search at index 1 skips the leading '/', so the first part is like "/home";
        // the last pass, with slash at npos, takes the whole path.
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    return make_private_folder(folder);
}

// For an instance folder ".../run-ab12" this gives "<recovery folder>/recovery-run-ab12.lvproj".
std::string recovery_file_for(const std::string& instance_folder) {
    if (instance_folder.empty()) return std::string();
    return support::join_path(
        recovery_folder(), kPrefix + std::string(support::file_name_of(instance_folder)) + kSuffix);
}

bool recovery_waits_for(const std::string& instance_folder) {
    const std::string file = recovery_file_for(instance_folder);
    struct stat st {};
    // lstat does not follow links, so a symbolic link at that name does not count as a waiting
    // file.
    return !file.empty() && ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

LeftRecovery::LeftRecovery(LeftRecovery&& o) noexcept
    : file_(std::move(o.file_)), folder_(std::move(o.folder_)), lock_(std::exchange(o.lock_, -1)) {}

LeftRecovery::~LeftRecovery() {
    if (lock_ >= 0) ::close(lock_);
}

void LeftRecovery::discard() {
    if (!file_.empty()) ::unlink(file_.c_str());
    remove_ended_instance_folder(folder_);
}

std::string LeftRecovery::set_aside() {
    char date[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(date, sizeof date, "%Y%m%d-%H%M%S", &tm);
    // Strips ".lvproj", so "recovery-run-ab12.lvproj" becomes
    // "recovery-run-ab12-<YYYYmmdd-HHMMSS>.damaged.lvproj"; the ".damaged" marker keeps
    // take_left_recoveries from offering it again.
    std::string stem = file_.substr(0, file_.size() - std::string(kSuffix).size());
    const std::string aside = stem + "-" + date + ".damaged" + kSuffix;
    if (::rename(file_.c_str(), aside.c_str()) != 0) return std::string();
    return aside;
}

std::vector<LeftRecovery> take_left_recoveries(const std::string& base) {
    const std::string folder = recovery_folder();
    DIR* d = ::opendir(folder.c_str());
    if (!d) return {};
    std::vector<std::pair<long long, std::string>> found;  // (mtime, file)
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        // "recovery-run-XXXXXX.lvproj", nothing set aside or half written.
        if (!support::starts_with(n, kPrefix) || !support::ends_with_nocase(n, kSuffix) ||
            n.find(".damaged") != std::string::npos)
            continue;
        const std::string file = support::join_path(folder, n);
        struct stat st {};
        // Only regular files count; links and folders with a matching name are skipped.
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        found.emplace_back(static_cast<long long>(st.st_mtime), file);
    }
    ::closedir(d);
    // Pairs compare by mtime first, so a > b puts the newest first; equal times fall back to the
    // path, in descending order.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a > b; });
    std::vector<LeftRecovery> out;
    for (const auto& [when, file] : found) {
        const std::string name(support::file_name_of(file));
        // Strips prefix and suffix by length: "recovery-run-ab12.lvproj" yields "run-ab12", joined
        // to base to find that instance's subfolder.
        const std::string run =
            name.substr(std::string(kPrefix).size(),
                        name.size() - std::string(kPrefix).size() - std::string(kSuffix).size());
        const std::string instance = support::join_path(base, run);
        // The running instance's own file is never offered back to it.
        if (instance == instance_folder()) continue;
        // -1: still running (or another start holds it): not ours to take.
        const int lock = lock_ended_instance_folder(instance);
        if (lock == -1) continue;
        // Each LeftRecovery now owns its lock descriptor and closes it when destroyed.
        out.emplace_back(file, instance, lock);
    }
    return out;
}

std::string move_into_folder(const std::string& path, const std::string& folder) {
    const std::string name(support::file_name_of(path));
    std::string target = support::join_path(folder, name);
    // Tries the bare name, then "name-1.ext" up to "name-999.ext", so "a.gif" becomes "a-1.gif"
    // when taken. RENAME_NOREPLACE makes the check and the move one step, so an existing file is
    // never overwritten.
    for (int k = 1; k < 1000; ++k) {
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return target;
        // Any failure other than a taken name, such as a move across file systems or missing
        // permission, ends the attempt.
        if (errno != EEXIST) return std::string();
        const size_t dot = name.rfind('.');
        target = support::join_path(
            folder, (dot == std::string::npos ? name : name.substr(0, dot)) + "-" +
                        std::to_string(k) + (dot == std::string::npos ? "" : name.substr(dot)));
    }
    return std::string();
}

}  // namespace lumivex::platform
