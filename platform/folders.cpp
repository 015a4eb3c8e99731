/*
 * Finds the program's own path and the user's home, desktop, pictures and temporary folders, using
 * /proc, the environment, the password database and xdg-user-dir. Each lookup has a fallback, so
 * every folder getter returns a path; xdg_user_dir, program_file and installed_data_folder may
 * return empty text. It also decides whether the program is installed or may write into its own
 * folder.
 */
#include "platform/folders.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "support/files.hpp"
#include "support/text.hpp"

namespace lumivex::platform {

std::string program_file() {
    std::vector<char> buf(4096);
    // readlink writes no terminating zero, so the string takes exactly n bytes.
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return std::string();
    return std::string(buf.data(), static_cast<size_t>(n));
}

std::string program_folder() {
    std::string exe = program_file();
    // A relative or empty result falls back to the current folder.
    if (!exe.empty() && exe.front() == '/') return support::parent_of(exe);
    return current_folder();
}

std::string current_folder() {
    std::vector<char> buf(4096);
    // When getcwd fails, for example when the path is longer than the buffer, the answer is "/".
    return ::getcwd(buf.data(), buf.size()) ? std::string(buf.data()) : std::string("/");
}

std::string home_folder() {
    const char* home = std::getenv("HOME");
    // HOME counts only when it is absolute. Otherwise the password database entry is used, and
    // failing both, "/".
    if (home && home[0] == '/') return support::strip_trailing_slashes(home);
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return support::strip_trailing_slashes(pw->pw_dir);
    return "/";
}

std::string xdg_user_dir(const std::string& kind) {
    auto out = support::run_capture({"xdg-user-dir", kind});
    if (!out) return std::string();
    std::string dir(support::trim(*out));
    // xdg-user-dir answers with the home folder when the kind is not set up.
    if (dir.empty() || dir.front() != '/') return std::string();
    dir = support::strip_trailing_slashes(dir);
    // The folder is also refused when it does not exist.
    if (dir == home_folder() || !support::is_directory(dir)) return std::string();
    return dir;
}

std::string desktop_folder() {
    std::string dir = xdg_user_dir("DESKTOP");
    if (!dir.empty()) return dir;
    std::string fallback = support::join_path(home_folder(), "Desktop");
    if (support::is_directory(fallback)) return fallback;
    return home_folder();
}

std::string pictures_folder() {
    std::string dir = xdg_user_dir("PICTURES");
    return dir.empty() ? home_folder() : dir;
}

std::string temp_folder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = (tmp && tmp[0] == '/') ? tmp : "/tmp";
    // The trailing '/' lets callers append a file name directly.
    if (dir.back() != '/') dir.push_back('/');
    return dir;
}

bool make_folder(const std::string& path) {
    if (support::is_directory(path)) return true;
    // EEXIST counts as success only when a directory now stands there, as when another process
    // created it in between. A plain file of that name fails.
    return ::mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && support::is_directory(path));
}

bool folder_writable(const std::string& path) {
    // Creating entries in a folder needs both write and search (X_OK) permission.
    return support::is_directory(path) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

std::string installed_data_folder(const std::string& program_folder) {
    // A build folder has its configuration beside the program.
    if (support::file_exists(support::join_path(program_folder, "magick/thresholds.xml")))
        return std::string();
    const std::string data =
        support::join_path(support::parent_of(program_folder), "share/lumivexgif");
    return support::file_exists(support::join_path(data, "magick/thresholds.xml")) ? data
                                                                                   : std::string();
}

bool program_folder_is_own(const std::string& folder) {
    // An installed program never writes beside itself, wherever it was installed.
    if (!installed_data_folder(folder).empty()) return false;
    for (const char* system : {"/usr", "/bin", "/sbin", "/lib", "/opt", "/snap", "/nix"}) {
        std::string_view f(folder);
        std::string_view sys(system);
        // The test matches a whole path component: "/usr" and "/usr/bin" match "/usr", but
        // "/usrlocal" does not.
        if (f == sys ||
            (support::starts_with(f, sys) && f.size() > sys.size() && f[sys.size()] == '/'))
            return false;
    }
    // Outside the system folders, only a folder the user can write into counts as the program's
    // own.
    return folder_writable(folder);
}

}  // namespace lumivex::platform
