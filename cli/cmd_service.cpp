// lumivexgif-cli check-update, and the crash helper the crash handler starts.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_common.hpp"
#include "net/http.hpp"
#include "net/service.hpp"
#include "platform/browser.hpp"
#include "platform/crash_handler.hpp"
#include "platform/registry.hpp"
#include "platform/service_margins.hpp"
#include "platform/startup.hpp"
#include "support/text.hpp"

namespace lumivex::cli {

namespace {

// Builds one line of the form key=center_bottom left right top bottom, with '=' before the first
// value and a space before each later one, for example "margins=a b c d e" with five numbers in
// that order.
void print_margins(const char* key, const platform::TextMargins& m) {
    std::string line = key;
    char sep = '=';
    for (float v : {m.center_bottom, m.left, m.right, m.top, m.bottom}) {
        line += sep + support::format_general(static_cast<double>(v));
        sep = ' ';
    }
    std::puts(line.c_str());
}

// The margins a reply offers, taken into the settings when they fit.
void take_reply_margins(const net::UpdateReply& reply, platform::Settings* s) {
    // Replies without margins leave the settings untouched.
    if (reply.has_margins) platform::take_offered_margins(platform::margins_offered_by(reply), s);
}

}  // namespace

// Returns kExitOk after printing, kExitFailed when the service check fails, or the usage error's
// code for any argument other than help.
int cmd_check_update(const std::vector<std::string>& args, bool restarted) {
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            std::puts(
                "用法: lumivexgif-cli "
                "check-update\n\n向服务查询是否有新版本，并采用它给出的边距；\n"
                "输出 status=状态，以及内置和当前的边距（中间下方、左、右、上、下）。");
            return kExitOk;
        }
        // The loop returns on the first argument, so any argument at all ends the command here.
        return usage_error("check-update", "不认识的选项 " + a);
    }
    // The lambdas below capture s by reference into env, which lives until this function returns,
    // so everything they write is still there for the printing at the end.
    platform::Environment env = platform::run_startup(restarted, startup_hooks());
    platform::Settings& s = env.settings;
    // A "must" reply ends the window's program; here the status line says it.
    net::UpdateActions actions =
        net::default_update_actions(nullptr, platform::open_in_browser, nullptr);
    // The margins printed below are therefore the ones in force after the reply was taken, not
    // necessarily the ones loaded at startup.
    actions.apply = [&s](const net::UpdateReply& reply) { take_reply_margins(reply, &s); };
    std::string download;
    // Nobody to answer a question here: the question is shown and left at No,
    // the download page is named rather than opened.
    actions.ask = [](const std::string& text, support::PromptIcon icon,
                     support::PromptButtons buttons) {
        support::prompter().show(nullptr, text, "提示", icon, buttons);
        // Any other button set gets Ok, so a plain notice counts as acknowledged.
        return buttons == support::PromptButtons::YesNo ? support::PromptAnswer::No
                                                        : support::PromptAnswer::Ok;
    };
    // Only the last page asked for is kept, and it is printed as the download line instead of
    // being opened.
    actions.open_page = [&download](const std::string& url) { download = url; };
    net::UpdateReply reply;
    int rc = kExitOk;
    // The service URL "off" skips the network entirely: status=off and a successful exit.
    if (s.service_url == "off") {
        reply.status = "off";
    } else if (!net::check_for_update(s.service_url, actions, &reply)) {
        reply.status = "none";
        rc = kExitFailed;
    }
    std::printf("status=%s\n", reply.status.c_str());
    print_margins("builtin_margins", s.builtin_margins);
    print_margins("margins", s.margins);
    if (!download.empty()) std::printf("download=%s\n", download.c_str());
    return rc;
}

// Always returns 0, whatever the report or the browser does; it reads the service URL straight
// from the settings store without running startup.
int crash_helper(const std::string& code_text, const std::string& address_text) {
    // Both texts are read as hexadecimal; text that does not parse gives 0, and a code wider than
    // 32 bits is cut down by the cast.
    const auto code = static_cast<uint32_t>(std::strtoul(code_text.c_str(), nullptr, 16));
    const auto address = static_cast<uintptr_t>(std::strtoull(address_text.c_str(), nullptr, 16));
    platform::RegistryStore store = platform::settings_store();
    const std::string service = platform::service_url_setting(store);
    net::report_error(service, "AppCrash", platform::crash_report_text(code, address));
    support::prompt(platform::kCrashMessage, "错误", support::PromptIcon::Error);
    const std::string page = platform::crash_page_url(service, code, address);
    // An empty page URL means no page is opened; the report and the message have already happened.
    if (!page.empty()) platform::open_in_browser(page);
    return 0;
}

}  // namespace lumivex::cli
