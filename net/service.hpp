// The product's web service: error reports and the start-up update check. Both
// go to the service address of the settings; with "off" nothing is sent.
//
// Endpoints (query values percent-encoded):
//   <service>/report_error.asp?os=MAJOR.MINOR.BUILD&cpu=SIGNATURE&source=SOURCE&msg=MESSAGE&v=6.9
//   <service>/check_update.asp?v=6.9&os=MAJOR.MINOR.BUILD
// The update reply is UTF-8 text of "^"-separated fields (see apply_update_reply).
#pragma once

#include <functional>
#include <string>

#include "platform/settings.hpp"
#include "support/prompter.hpp"

namespace lumivex::net {

// "architecture-revision-level-processors" of this machine: the architecture
// as the service knows it (9 x86-64, 12 ARM64, 0 x86, 5 ARM), the CPU model as
// revision, the CPU family as level, and the processor count.
std::string cpu_signature();

// The addresses; "" when the service is off.
std::string error_report_url(const std::string& service, const std::string& source,
                             const std::string& message);
std::string update_check_url(const std::string& service);

// Sends one report and returns once it is sent (or failed, silently).
void report_error(const std::string& service, const std::string& source,
                  const std::string& message);

struct UpdateOutcome {
    std::string status;  // field 0: "false", "true", "must" or whatever came
    bool margins_applied = false;
};

// Applies a reply: the built-in margins (and the current ones, when the user
// never changed them) from fields 17 to 21.
UpdateOutcome apply_update_reply(const std::string& body, platform::Settings* settings);

// What the check does on "true" and "must": ask or tell, open the download page,
// end the program.
struct UpdateActions {
    std::function<support::PromptAnswer(const std::string& text, support::PromptIcon icon,
                                        support::PromptButtons buttons)>
        ask;
    std::function<void(const std::string& url)> open_page;
    std::function<void(int code)> exit;
};
UpdateActions default_update_actions(support::PromptOwner owner);

inline const char* const kUpdateQuestion = "Lumivexgif动态图制作工具有新版本了，是否现在下载？";
inline const char* const kUpdateMustNotice =
    "当前版本已停止服务，请下载安装新版本的Lumivexgif动态图制作工具。";

// Runs the check; false when no reply could be had (the user sees nothing).
bool check_for_update(platform::Settings* settings, const UpdateActions& actions,
                      UpdateOutcome* outcome = nullptr);

}  // namespace lumivex::net
