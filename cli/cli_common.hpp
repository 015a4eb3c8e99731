// Pieces shared by the commands of lumivexgif-cli.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "pipeline/progress.hpp"
#include "platform/startup.hpp"
#include "support/prompter.hpp"

namespace lumivex::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 3;

// The arguments the program was started with (for the one restart).
void set_original_args(int argc, char** argv);
platform::StartupHooks startup_hooks();

// Ctrl+C sets this flag (the stop button of the window); a second Ctrl+C ends
// the program at once.
std::atomic<int>& stop_flag();
void install_stop_on_interrupt();

// Progress on stderr: a redrawn bar on a terminal, one line per phase
// otherwise, nothing with --quiet.
class StderrProgress : public pipeline::ProgressPort {
  public:
    StderrProgress(int total, bool quiet);
    ~StderrProgress() override;
    void report(const std::string& text, int position) override;
    void stop_enabled(bool) override {}
    void finish();

  private:
    int total_;
    bool quiet_;
    bool tty_;
    bool bar_open_ = false;
    std::string phase_;
};

// --quiet: no progress and no completion notice; warnings and errors still.
class QuietPrompter : public support::StderrPrompter {
  public:
    support::PromptAnswer show(support::PromptOwner owner, std::string_view text,
                               std::string_view caption, support::PromptIcon icon,
                               support::PromptButtons buttons) override {
        if (icon == support::PromptIcon::Information) return support::default_answer(buttons);
        return StderrPrompter::show(owner, text, caption, icon, buttons);
    }
};

// A message log entry on one line: its line breaks become spaces.
std::string one_line(const std::string& entry);

int usage_error(const std::string& command, const std::string& message);

int cmd_gif(const std::vector<std::string>& args, bool restarted);
int cmd_mp4(const std::vector<std::string>& args, bool restarted);
int cmd_webp(const std::vector<std::string>& args, bool restarted);
int cmd_apng(const std::vector<std::string>& args, bool restarted);
int cmd_import_gif(const std::vector<std::string>& args, bool restarted);
int cmd_import_video(const std::vector<std::string>& args, bool restarted);
int cmd_check_update(const std::vector<std::string>& args, bool restarted);
int cmd_record(const std::vector<std::string>& args, bool restarted);
// The crash handler's helper: report, tell, open the crash page.
int crash_helper(const std::string& code, const std::string& address);

}  // namespace lumivex::cli
