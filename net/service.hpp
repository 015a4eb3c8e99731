// The product's web service: error reports and the start-up update check. Both
// go to the service address of the settings; with "off" nothing is sent.
//
// Endpoints (query values percent-encoded):
//   <service>/report_error.asp?os=MAJOR.MINOR.BUILD&cpu=SIGNATURE&source=SOURCE&msg=MESSAGE&v=6.9
//   <service>/check_update.asp?v=6.9&os=MAJOR.MINOR.BUILD
// The update reply is UTF-8 text of "^"-separated fields (see parse_update_reply).
#pragma once

#include <functional>
#include <string>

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

// What an update reply says.
struct UpdateReply {
    std::string status;  // field 0: "false", "true", "must" or whatever came
    // New built-in text margins from fields 17 to 21, as sent: only in a reply
    // that is not "false" and has all five. Whoever keeps the settings decides
    // whether to take them.
    bool has_margins = false;
    float center_bottom = 0.0f;
    float left = 0.0f;
    float right = 0.0f;
    float top = 0.0f;
    float bottom = 0.0f;
};
UpdateReply parse_update_reply(const std::string& body);

// What the check does with a reply: take in its margins, then on "true" and
// "must" ask or tell, open the download page, end the program.
struct UpdateActions {
    std::function<void(const UpdateReply& reply)> apply;
    std::function<support::PromptAnswer(const std::string& text, support::PromptIcon icon,
                                        support::PromptButtons buttons)>
        ask;
    std::function<void(const std::string& url)> open_page;
    // Asks the owner of the program to end it (a "must" reply). Called on the
    // checking thread, which in the window is a worker: it must not end the
    // process there itself.
    std::function<void(int code)> end_program;
};
// Asks through the prompter, opens pages with `open_page` (the browser) and
// ends the program through `end_program`; nothing to apply.
UpdateActions default_update_actions(support::PromptOwner owner,
                                     std::function<void(const std::string& url)> open_page,
                                     std::function<void(int code)> end_program);

inline const char* const kUpdateQuestion = "Lumivexgif动态图制作工具有新版本了，是否现在下载？";
inline const char* const kUpdateMustNotice =
    "当前版本已停止服务，请下载安装新版本的Lumivexgif动态图制作工具。";

// Runs the check against the service address; false when no reply could be
// had (the user sees nothing). `reply` receives what the service said.
bool check_for_update(const std::string& service, const UpdateActions& actions,
                      UpdateReply* reply = nullptr);

}  // namespace lumivex::net
