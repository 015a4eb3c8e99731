/*
 * Implements the per-key settings files. Reading goes file to text (read_all), text to values
 * (parse), then a lookup. Writing takes a lock file beside the key file, rereads and parses the
 * current contents, sets one value, serialises everything and replaces the file. Lines the parser
 * does not recognise pass through parse and serialise unchanged. Because values sit in maps, each
 * rewrite orders named lines by name, with unnamed lines after them.
 */
#include "platform/registry.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "support/atomic_file.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace lumivex::platform {

namespace {

// File layout: a comment line, then one "name=sz:text" or "name=dword:n" line per
// value. Text escapes backslash, LF and CR.
constexpr std::string_view kHeader = "# lumivexgif settings key; written by the program\n";

// Numbers stay as their decimal text; read_number converts and range-checks them only when asked.
struct Stored {
    bool is_text = false;
    std::string payload;  // the text, or the number in decimal
};
using Values = std::map<std::string, Stored>;

// Doubling the backslash keeps escapes unambiguous: a literal backslash followed by n is written
// as three characters and reads back as backslash and n, not a line feed.
std::string escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out.push_back(c);
    }
    return out;
}

std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // An unknown escape yields its second character alone; a lone backslash at the very end is
        // kept as it is.
        if (s[i] == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            out.push_back(n == 'n' ? '\n' : n == 'r' ? '\r' : n);
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

enum class ReadResult { Ok, Missing, Failed };

ReadResult read_all(const std::string& path, std::string& out) {
    // O_NONBLOCK keeps open from blocking on a FIFO placed at the key file's name; the fstat check
    // then refuses anything but a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // Only a file that does not exist counts as Missing; every other open error is Failed, which
    // writers take as a reason to leave the file alone.
    if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::Failed;
    }
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            ::close(fd);
            // A zero read is end of file; bytes read before an error stay in out, but the result
            // is Failed.
            return n == 0 ? ReadResult::Ok : ReadResult::Failed;
        }
    }
}

// The values of a key file, and the lines this program does not understand
// (another version's values, a user's notes), which every rewrite keeps.
struct Parsed {
    Values values;
    std::map<std::string, std::string> foreign;  // name -> whole line
    std::vector<std::string> other;              // lines without a name
};

Parsed parse(std::string_view text) {
    Parsed p;
    support::SplitCursor cur(text);
    while (auto line = support::split_next(cur, "\n")) {
        // Blank lines and the header (compared without its newline) are dropped; serialise writes
        // the header back once.
        if (line->empty() || *line == kHeader.substr(0, kHeader.size() - 1)) continue;
        size_t eq = line->find('=');
        // Comments, lines without '=' and lines starting with '=' are kept verbatim, in order, as
        // other.
        if (line->front() == '#' || eq == std::string_view::npos || eq == 0) {
            p.other.emplace_back(*line);
            continue;
        }
        std::string name(line->substr(0, eq));
        std::string_view rest = line->substr(eq + 1);
        bool known = false;
        if (support::starts_with(rest, "sz:")) {
            p.values[name] = Stored{true, unescape(rest.substr(3))};
            known = true;
        } else if (support::starts_with(rest, "dword:")) {
            std::string_view n = rest.substr(6);
            bool neg = !n.empty() && n.front() == '-';
            // Only an optional minus followed by digits is a number; "dword:12a" makes the line
            // foreign.
            if (support::is_digits(neg ? n.substr(1) : n)) {
                p.values[name] = Stored{false, std::string(n)};
                known = true;
            }
        }
        // A later line for the same name wins: a recognised value replaces an earlier foreign line
        // and the other way round, so each name ends up in at most one of the two maps.
        if (known) {
            p.foreign.erase(name);
        } else {
            p.values.erase(name);
            p.foreign[name] = std::string(*line);
        }
    }
    return p;
}

std::string serialise(const Parsed& p) {
    // A known value overrides a foreign line of the same name when both are present.
    std::map<std::string, std::string> lines = p.foreign;
    for (const auto& [name, v] : p.values)
        lines[name] =
            name + (v.is_text ? "=sz:" : "=dword:") + (v.is_text ? escape(v.payload) : v.payload);
    std::string out(kHeader);
    for (const auto& [name, line] : lines) out += line + "\n";
    for (const std::string& line : p.other) out += line + "\n";
    return out;
}

bool make_folders(const std::string& path) {
    // Creates ancestors first by recursing on the parent; recursion stops when parent_of gives
    // nothing or the path itself.
    if (path.empty() || support::is_directory(path)) return true;
    std::string parent = support::parent_of(path);
    if (!parent.empty() && parent != path && !make_folders(parent)) return false;
    // EEXIST also covers a folder that another process created meanwhile.
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// A name never holds '=' or a line break; the file layout depends on it.
bool valid_name(const std::string& name) {
    return !name.empty() && name.find_first_of("=\n\r") == std::string::npos;
}

}  // namespace

std::string config_folder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME is used; otherwise HOME, or /tmp without it.
    if (xdg && xdg[0] == '/') return support::join_path(xdg, "lumivexgif");
    const char* home = std::getenv("HOME");
    return support::join_path(support::join_path(home && *home ? home : "/tmp", ".config"),
                              "lumivexgif");
}

RegistryStore::RegistryStore(std::string folder) : folder_(std::move(folder)) {}

std::string RegistryStore::key_file(const std::string& key) const {
    return support::join_path(folder_, key + ".conf");
}

RegistryStore::KeyState RegistryStore::key_state(const std::string& key,
                                                 std::string* reason) const {
    std::string content;
    // errno is cleared so that a Failed from the regular-file check, which sets no errno, reports
    // "not a regular file".
    errno = 0;
    switch (read_all(key_file(key), content)) {
        case ReadResult::Ok:
            return KeyState::Readable;
        case ReadResult::Missing:
            return KeyState::Missing;
        case ReadResult::Failed:
            break;
    }
    if (reason) *reason = errno ? std::strerror(errno) : "not a regular file";
    return KeyState::Unreadable;
}

std::optional<std::string> RegistryStore::read_text(const std::string& key, const std::string& name,
                                                    size_t buffer_size) const {
    std::string content;
    // Every read parses the whole file again, with no cache, so a value written by another
    // instance is seen at once.
    if (read_all(key_file(key), content) != ReadResult::Ok) return std::nullopt;
    Values values = parse(content).values;
    auto it = values.find(name);
    if (it == values.end() || !it->second.is_text) return std::nullopt;
    // Buffers are measured in the bytes of the Chinese code page, where a
    // Chinese character takes 2 (3 in UTF-8).
    if (support::gbk_byte_length(it->second.payload) + 1 > buffer_size) return std::nullopt;
    return it->second.payload;
}

std::optional<int32_t> RegistryStore::read_number(const std::string& key,
                                                  const std::string& name) const {
    std::string content;
    if (read_all(key_file(key), content) != ReadResult::Ok) return std::nullopt;
    Values values = parse(content).values;
    auto it = values.find(name);
    if (it == values.end() || it->second.is_text) return std::nullopt;
    errno = 0;
    // strtoll accepts the minus parse allowed; 3000000000 sets no errno but fails the int32 range
    // check, and a number beyond long long sets ERANGE.
    long long v = std::strtoll(it->second.payload.c_str(), nullptr, 10);
    if (errno != 0 || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
}

bool RegistryStore::write_text(const std::string& key, const std::string& name,
                               const std::string& text) {
    // A value holds text up to its first zero byte, as a registry string does.
    return write_value(key, name, true, std::string(text.c_str()));
}

bool RegistryStore::write_number(const std::string& key, const std::string& name, int32_t value) {
    return write_value(key, name, false, std::to_string(value));
}

bool RegistryStore::write_value(const std::string& key, const std::string& name, bool is_text,
                                const std::string& payload) {
    // The key may not hold '/', so its file always lies directly in folder_.
    if (!valid_name(name) || !valid_name(key) || key.find('/') != std::string::npos) return false;
    if (!make_folders(folder_)) return false;

    const std::string file = key_file(key);
    const std::string lock_path = file + ".lock";
    // Writers lock a separate ".lock" file because the key file itself is replaced on each write,
    // and a lock on the replaced file would not cover the new one.
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) return false;
    // flock waits until other writers release; EINTR retries, any other error gives up.
    while (::flock(lock_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(lock_fd);
            return false;
        }
    }

    std::string content;
    // A missing file is an empty key; one that cannot be read is left alone,
    // never replaced by the few values of this write.
    if (read_all(file, content) == ReadResult::Failed) {
        ::flock(lock_fd, LOCK_UN);
        ::close(lock_fd);
        return false;
    }
    Parsed parsed = parse(content);
    // A foreign line with this name is dropped, so the newly written value replaces whatever
    // unknown form it had.
    parsed.foreign.erase(name);
    parsed.values[name] = Stored{is_text, payload};
    const std::string data = serialise(parsed);

    // The lock is held until the file is replaced, so the next writer rereads a file that already
    // contains this value.
    const bool ok = support::write_atomically(file, data, nullptr);
    ::flock(lock_fd, LOCK_UN);
    ::close(lock_fd);
    return ok;
}

}  // namespace lumivex::platform
