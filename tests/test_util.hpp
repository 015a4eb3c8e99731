// Helpers shared by the tests: temporary folders, running a program, a
// prompter that records what it was asked to show.
#pragma once

#include <clocale>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "support/prompter.hpp"

namespace lumivex::test {

// The settings file after the first start on a clean account: the values
// written back with their defaults, and nothing else.
inline const std::string kFirstStartSettings =
    "# lumivexgif settings key; written by the program\n"
    "click_close_button_status=dword:0\n"
    "gif_bg_fill_color=dword:1\n"
    "gif_completed_alert=dword:1\n"
    "gif_default_file_name=dword:0\n"
    "gif_default_frame_delay=sz:0.2\n"
    "h264_profile=dword:2\n"
    "mp4_completed_alert=dword:1\n"
    "mp4_save_quality=dword:2\n";

// A fresh folder under the temp folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void remove_tree(const std::string& path);
// Every entry of a folder (files, folders, links; hidden ones too), sorted.
std::vector<std::string> names_in(const std::string& folder);
// The same without the folders.
std::vector<std::string> file_names_in(const std::string& folder);
// The permission bits of `path` itself (a link is not followed); 0 when missing.
unsigned mode_of(const std::string& path);
void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
// A string's bytes, for the parsers that take bytes.
inline std::span<const unsigned char> byte_span(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}
void make_dirs(const std::string& path);
void copy_file(const std::string& from, const std::string& to);

struct ProcessResult {
    int exit_code = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};
// Runs argv[0] with the current environment changed by `env` (an empty value
// unsets the variable).
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env = {});

// Records every message and answers from a script (then the default answer).
class RecordingPrompter : public support::Prompter {
  public:
    struct Shown {
        std::string text;
        std::string caption;
        support::PromptIcon icon;
        support::PromptButtons buttons;
        support::PromptOwner owner = nullptr;
        std::thread::id thread;  // the thread that showed it
    };
    support::PromptAnswer show(support::PromptOwner owner, std::string_view text,
                               std::string_view caption, support::PromptIcon icon,
                               support::PromptButtons buttons) override;
    std::vector<Shown> shown;
    // The answer to the k-th message (from 0); the default answer after them.
    std::vector<support::PromptAnswer> answers;
};

// Installs a prompter for the lifetime of the guard.
class PrompterGuard {
  public:
    explicit PrompterGuard(support::Prompter& p) { support::set_prompter(&p); }
    ~PrompterGuard() { support::set_prompter(nullptr); }
};

// Sets an environment variable for the lifetime of the guard.
class EnvGuard {
  public:
    EnvGuard(const std::string& name, const std::string& value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

  private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// The window runs under the user's locale. A German one writes and reads
// numbers with a decimal comma; scripts/common.sh generates it, so a machine
// without it fails the tests that use it rather than skipping them.
inline constexpr const char* kCommaLocale = "de_DE.UTF-8";

// Puts the whole C library under kCommaLocale for the guard's lifetime, then
// back under "C". ok() says whether the locale exists and has its comma.
class CommaLocale {
  public:
    CommaLocale()
        : ok_(std::setlocale(LC_ALL, kCommaLocale) != nullptr &&
              std::string(std::localeconv()->decimal_point) == ",") {}
    ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
    bool ok() const { return ok_; }

  private:
    bool ok_;
};

}  // namespace lumivex::test
