/*
 * Test helpers built directly on POSIX calls. TempDir makes a private folder with mkdtemp and
 * removes it recursively when destroyed. The file and listing helpers use lstat, so a link is
 * judged as itself. run_process forks and execs a program with an adjusted copy of the
 * environment, and gathers its stdout and stderr through two pipes read under poll.
 * RecordingPrompter logs each prompt and replays scripted answers, while EnvGuard restores or
 * unsets a variable on destruction.
 */
#include "tests/test_util.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

// The process environment, copied entry by entry into the child's envp by run_process.
extern char** environ;

namespace lumivex::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp overwrites the trailing XXXXXX in
    // place, so it needs the writable buffer built below rather than the string's own characters.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lvx-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // Throwing here means a TempDir object never exists without its folder.
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    remove_tree(path_);
}

void remove_tree(const std::string& path) {
    struct stat st {};
    // lstat removes a link as a link and never follows it into its target. A path that does not
    // exist returns quietly.
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        ::chmod(path.c_str(), 0700);
        if (DIR* d = ::opendir(path.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                std::string n = e->d_name;
                // Skipping "." and ".." keeps the recursion from climbing back up the tree or
                // looping.
                if (n != "." && n != "..") remove_tree(path + "/" + n);
            }
            ::closedir(d);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    // Sorting makes the result independent of readdir's order, so tests can compare whole vectors.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> file_names_in(const std::string& folder) {
    std::vector<std::string> files;
    for (const std::string& n : names_in(folder)) {
        struct stat st {};
        // lstat counts a link to a folder as a file. An entry that vanished or cannot be examined
        // is left out.
        if (::lstat((folder + "/" + n).c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            files.push_back(n);
    }
    return files;
}

unsigned mode_of(const std::string& path) {
    struct stat st {};
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the type bits, so a
    // folder with mode 040700 gives 0700.
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

void make_dirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        // Each prefix that ends before a '/' is created, then the whole path. For "a/b" that is
        // "a" and then "a/b". mkdir errors such as an existing folder are ignored, and starting at
        // 1 avoids an empty prefix for an absolute path.
        if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
    }
}

void copy_file(const std::string& from, const std::string& to) {
    write_file(to, read_file(from));
    struct stat st {};
    // stat follows links, so the copy takes the mode of the file a link points to.
    if (::stat(from.c_str(), &st) == 0) ::chmod(to.c_str(), st.st_mode & 07777);
}

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env) {
    ProcessResult result;
    int out_pipe[2], err_pipe[2];
    // With O_CLOEXEC the read ends and the original write ends close at exec, and only the dup2
    // copies on fds 1 and 2 stay open in the child. A failure returns exit_code -1 with no output.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return result;

    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        // A name present in `env` is dropped here and re-added below only when its value is
        // non-empty, which is how an empty value unsets it.
        if (env.count(name) == 0) env_strings.push_back(entry);
    }
    for (const auto& [name, value] : env)
        if (!value.empty()) env_strings.push_back(name + "=" + value);
    std::vector<char*> envp, args;
    // These pointers refer to env_strings and argv_copy, which are not resized afterwards, so the
    // pointers stay valid until execve.
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (std::string& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        // A child that reads stdin sees end of file instead of the test runner's input.
        int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) ::dup2(null_fd, 0);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // Waiting on both pipes at once means a child that fills one pipe is never stuck while the
    // other one is being drained.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are included so that end of file is read as 0 and the pipe is
            // closed. Entries already set to -1 are skipped here and ignored by poll.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            // A read of 0 or an error closes that pipe, and the loop ends once both pipes are
            // closed.
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal reports -1, as does an execve failure only through its 127 exit
    // code.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

support::PromptAnswer RecordingPrompter::show(support::PromptOwner owner, std::string_view text,
                                              std::string_view caption, support::PromptIcon icon,
                                              support::PromptButtons buttons) {
    // The calling thread's id is recorded so tests can check which thread raised each prompt.
    shown.push_back({std::string(text), std::string(caption), icon, buttons, owner,
                     std::this_thread::get_id()});
    // The k-th call answers with answers[k-1]. With two scripted answers, the third call gets
    // default_answer(buttons).
    if (shown.size() <= answers.size()) return answers[shown.size() - 1];
    return support::default_answer(buttons);
}

EnvGuard::EnvGuard(const std::string& name, const std::string& value) : name_(name) {
    // Whether the variable existed is remembered separately, so a variable that was set to an
    // empty string is restored as empty rather than removed.
    if (const char* v = std::getenv(name.c_str())) {
        had_ = true;
        old_ = v;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
}

EnvGuard::~EnvGuard() {
    // The guard either puts back the earlier value or removes the variable it introduced.
    if (had_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

}  // namespace lumivex::test
