/*
 * Wraps POSIX calls for file checks, '/'-separated path strings, the kernel release, freedesktop
 * launchers and child processes. list_files joins the path helpers with path_length_problem and
 * the prompter, so an overlong path ends the program with a message. create_shortcut builds its
 * text with desktop_entry_text and writes it to a temporary file that is renamed into place.
 * spawn_detached and run_capture share c_argv and fork/execvp; the first learns of a failed exec
 * through a close-on-exec pipe, and the second reads the child's output to end of file before
 * reaping it.
 */
#include "support/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/problems.hpp"
#include "support/text.hpp"

namespace lumivex::support {

// O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
bool file_exists(const std::string& path) {
    // O_CLOEXEC keeps this descriptor out of programs started through execvp.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    // fstat checks the object that was actually opened, so a directory, FIFO or device counts as
    // absent even though it opened.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return ok;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool read_whole_file(const std::string& path, std::string* out) {
    struct stat st {};
    // Anything but a regular file is refused before fopen, so a FIFO never blocks here.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out->resize(static_cast<size_t>(st.st_size));
    const size_t got = out->empty() ? 0 : std::fread(&(*out)[0], 1, out->size(), f);
    std::fclose(f);
    // If the file shrank after stat, got is smaller and the string is cut to the bytes read; an
    // empty file yields an empty string and true.
    out->resize(got);
    return true;
}

int64_t file_size(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    // A directory gives -1 rather than its st_size.
    int64_t size = (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ? st.st_size : -1;
    ::close(fd);
    return size;
}

std::string_view file_name_of(std::string_view path) {
    size_t slash = path.rfind('/');
    // "a/b/c.txt" gives "c.txt"; "dir/" gives "".
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string parent_of(std::string_view path) {
    size_t slash = path.rfind('/');
    // "name" gives "", "/etc" gives "/" through the slash == 0 case, "/a/b" gives "/a".
    if (slash == std::string_view::npos) return std::string();
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    // An empty folder still gets the slash, so join_path("", "x") is "/x".
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

std::string strip_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

bool path_too_long(const std::string& path) {
    // path_length_problem returns "" when the path fits; any text means it does not.
    return !path_length_problem(path).empty();
}

namespace {

std::string too_long_message(const char* what, const std::string& path) {
    return "软件因下列原因意外退出：\n" +
           file_problem_text(std::string(what) + "路径太长", path, path_length_problem(path));
}

[[noreturn]] void die_too_long(PromptOwner owner, const std::string& message,
                               const std::string& shown_folder) {
    // The prompt's answer is not used: every path through here ends in fatal_exit.
    prompter().show(owner, message, "提示", PromptIcon::Error, PromptButtons::Ok);
    // Show where the offending entry is, when there is a desktop to show it on.
    if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"))
        spawn_detached({"xdg-open", shown_folder});
    fatal_exit(-1);
}

}  // namespace

std::string too_long_folder_message(const std::string& path) {
    return too_long_message("文件夹", path);
}

std::string too_long_file_message(const std::string& path) {
    return too_long_message("文件", path);
}

bool list_files(PromptOwner owner, const std::string& folder, std::string_view pattern,
                PtrArray<std::string>& out) {
    // "/data/" and "/data" give the same base, so children are joined without a doubled slash; "/"
    // stays "/".
    const std::string base = strip_trailing_slashes(folder);
    if (base.empty()) return false;
    // The folder itself is the overlong entry, so the file manager is pointed at its parent.
    if (path_too_long(base)) die_too_long(owner, too_long_folder_message(base), parent_of(base));

    std::string glob(pattern);
    // "*.*" is widened to "*" so names without a dot also match.
    if (glob.empty() || glob == "*.*") glob = "*";

    DIR* dir = ::opendir(base.c_str());
    if (!dir) return false;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // FNM_CASEFOLD lets "*.TXT" match "a.txt"; any nonzero result, including an error, skips
        // the name.
        if (::fnmatch(glob.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
        names.push_back(std::move(name));
    }
    ::closedir(dir);
    // readdir order is unspecified; sorting by bytes gives a stable order, e.g. "B.txt" before
    // "a.txt".
    std::sort(names.begin(), names.end());

    std::vector<std::string> found;
    for (const std::string& name : names) {
        std::string child = join_path(base, name);
        // is_directory follows symbolic links, so a link to a folder is skipped while FIFOs and
        // other non-folders are kept.
        if (is_directory(child)) continue;
        if (path_too_long(child)) die_too_long(owner, too_long_file_message(child), base);
        found.push_back(std::move(child));
    }
    // Nothing is appended before every entry passed the length check.
    for (std::string& child : found) out.push(std::move(child));
    return true;
}

std::string chosen_path_message(const std::string& path) {
    const std::string problem = path_length_problem(path);
    return problem.empty() ? std::string() : file_problem_text("不能使用这个文件", path, problem);
}

OsVersion parse_os_release(std::string_view release) {
    OsVersion v;
    // Fields are filled in this order; any field not reached stays 0.
    int* fields[] = {&v.major, &v.minor, &v.build};
    size_t i = 0;
    for (int* field : fields) {
        if (i >= release.size() || release[i] < '0' || release[i] > '9') break;
        long n = 0;
        while (i < release.size() && release[i] >= '0' && release[i] <= '9') {
            // Digits past the cap are consumed but not added, so n stays at most 999999999 and
            // fits an int.
            if (n < 100000000) n = n * 10 + (release[i] - '0');
            ++i;
        }
        *field = static_cast<int>(n);
        // "6.1.0-18-amd64" gives 6, 1, 0 and stops at '-'; "5.15" leaves build at 0.
        if (i >= release.size() || release[i] != '.') break;
        ++i;
    }
    return v;
}

OsVersion os_version() {
    struct utsname u {};
    // A failing uname yields all zeros.
    if (::uname(&u) != 0) return {};
    return parse_os_release(u.release);
}

namespace {

// Escapes a desktop-entry string value.
std::string entry_value(std::string_view s) {
    std::string out;
    for (char c : s) {
        // A newline becomes the two characters backslash and n, so each key stays on one line.
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// One argument of an Exec key: quoted when it holds a reserved character.
std::string exec_arg(std::string_view a) {
    static const std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string out;
    // An empty argument is written as "" so it still counts as an argument.
    bool quote = a.empty() || a.find_first_of(reserved) != std::string_view::npos;
    if (quote) out.push_back('"');
    for (char c : a) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
        // '%' is doubled quoted or not, so "50%" becomes "50%%" and is not read as a field code.
        if (c == '%') out.push_back('%');
        out.push_back(c);
    }
    if (quote) out.push_back('"');
    return out;
}

}  // namespace

std::string desktop_entry_text(const DesktopEntry& e) {
    std::string exec = exec_arg(e.program);
    // Arguments go in unescaped, so field codes such as %F keep working.
    if (!e.arguments.empty()) exec += " " + e.arguments;
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + entry_value(e.name) + "\n";
    if (!e.name_zh_cn.empty()) text += "Name[zh_CN]=" + entry_value(e.name_zh_cn) + "\n";
    if (!e.comment.empty()) text += "Comment=" + entry_value(e.comment) + "\n";
    // The whole Exec line is escaped again, so a backslash that exec_arg made into two becomes
    // four in the file.
    text += "Exec=" + entry_value(exec) + "\n";
    if (!e.folder.empty()) text += "Path=" + entry_value(e.folder) + "\n";
    if (!e.icon.empty()) text += "Icon=" + entry_value(e.icon) + "\n";
    text += "Terminal=false\n";
    if (!e.categories.empty()) text += "Categories=" + entry_value(e.categories) + "\n";
    if (!e.mime_types.empty()) text += "MimeType=" + entry_value(e.mime_types) + "\n";
    return text;
}

int32_t create_shortcut(const std::string& target, const std::string& arguments,
                        const std::string& link_path, const std::string& description, int show_cmd,
                        const std::string& working_dir, const std::string& icon_path,
                        int icon_index) {
    if (target.empty() || link_path.empty() || show_cmd < 0 || icon_index < 0)
        return E_INVALIDARG_RESULT;

    std::string name(file_name_of(link_path));
    // Strips the 8-character ".desktop" in any case, so "Editor.DESKTOP" gives Name=Editor.
    if (ends_with_nocase(name, ".desktop")) name.resize(name.size() - 8);

    DesktopEntry e;
    e.name = name;
    e.comment = description;
    e.program = target;
    e.arguments = arguments;
    e.folder = working_dir;
    e.icon = icon_path;
    const std::string text = desktop_entry_text(e);

    // Writing to a temporary file and renaming it means link_path holds either the old launcher or
    // the complete new one.
    std::string tmp = link_path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return E_FAIL_RESULT;
        f << text;
        f.flush();
        // A failed write leaves a partial temporary file, which is removed.
        if (!f) {
            std::remove(tmp.c_str());
            return E_FAIL_RESULT;
        }
    }
    // chmod comes before rename so the launcher is already executable when it appears.
    if (::chmod(tmp.c_str(), 0755) != 0 || std::rename(tmp.c_str(), link_path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return E_FAIL_RESULT;
    }
    return S_OK_RESULT;
}

namespace {

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    // The pointers borrow argv's strings and stay valid only while argv is alive and unchanged;
    // execvp takes char* but does not write through them.
    for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace

bool spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    std::vector<char*> args = c_argv(argv);
    int status_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) return false;
    pid_t child = ::fork();
    if (child < 0) {
        ::close(status_pipe[0]);
        ::close(status_pipe[1]);
        return false;
    }
    if (child == 0) {
        // The intermediate child leaves at once so the program is re-parented
        // and never becomes our zombie.
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild == 0) {
            // The program's standard streams all go to /dev/null.
            int null_fd = ::open("/dev/null", O_RDWR);
            if (null_fd >= 0) {
                ::dup2(null_fd, 0);
                ::dup2(null_fd, 1);
                ::dup2(null_fd, 2);
            }
            ::execvp(args[0], args.data());
            // errno is saved before write can change it.
            int err = errno;
            ssize_t w = ::write(status_pipe[1], &err, sizeof err);
            (void)w;
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    ::close(status_pipe[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    int err = 0;
    // read returns 0 once the grandchild's exec closes its copy of the pipe, or returns the errno
    // bytes if exec failed.
    ssize_t n = ::read(status_pipe[0], &err, sizeof err);
    ::close(status_pipe[0]);
    // A successful exec closes the pipe without writing.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

std::optional<std::string> run_capture(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::nullopt;
    std::vector<char*> args = c_argv(argv);
    int out_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
    pid_t child = ::fork();
    if (child < 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::dup2(out_pipe[1], 1);
        int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 2);
        }
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    std::string out;
    char buf[4096];
    for (;;) {
        // Reading everything before waitpid keeps a child that writes more than the pipe holds
        // from blocking forever.
        ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(out_pipe[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A signal or a nonzero exit discards all captured output.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

}  // namespace lumivex::support
