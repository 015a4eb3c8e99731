// Helpers shared by the tests: temporary folders, running a program, a
// prompter that records what it was asked to show.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/prompter.hpp"

namespace lumivex::test {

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
void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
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
    };
    support::PromptAnswer show(support::PromptOwner owner, std::string_view text,
                               std::string_view caption, support::PromptIcon icon,
                               support::PromptButtons buttons) override;
    std::vector<Shown> shown;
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

}  // namespace lumivex::test
