#include "net/service.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "net/http.hpp"
#include "platform/browser.hpp"
#include "platform/product.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace lumivex::net {

namespace {

bool service_off(const std::string& service) {
    return service.empty() || service == "off";
}

// The service's host is the product's own domain; its fallback address, when
// the name cannot be resolved, comes from $LUMIVEX_SERVICE_FALLBACK.
void configure_domain(const std::string& service) {
    ParsedUrl u;
    if (!parse_url(service, &u)) return;
    const char* fallback = std::getenv("LUMIVEX_SERVICE_FALLBACK");
    set_product_domain(u.host, fallback ? fallback : "");
}

std::string base(const std::string& service) {
    std::string b = service;
    while (!b.empty() && b.back() == '/') b.pop_back();
    return b;
}

std::string os_text() {
    const support::OsVersion v = support::os_version();
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
}

// A value from /proc/cpuinfo's first processor, or -1.
long cpuinfo_value(const std::string& key) {
    std::ifstream f("/proc/cpuinfo");
    std::string line;
    while (std::getline(f, line)) {
        if (!support::starts_with(line, key)) continue;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string v(support::trim(std::string_view(line).substr(colon + 1)));
        if (support::is_digits(v)) return std::atol(v.c_str());
        if (support::starts_with_nocase(v, "0x")) return static_cast<long>(support::parse_hex(v));
    }
    return -1;
}

}  // namespace

std::string cpu_signature() {
    struct utsname u {};
    ::uname(&u);
    const std::string machine = u.machine;
    unsigned arch = 0xffff;
    if (machine == "x86_64")
        arch = 9;
    else if (machine == "aarch64")
        arch = 12;
    else if (machine == "i386" || machine == "i686")
        arch = 0;
    else if (support::starts_with(machine, "arm"))
        arch = 5;
    long model = cpuinfo_value("model\t");
    if (model < 0) model = cpuinfo_value("CPU part");
    long family = cpuinfo_value("cpu family");
    if (family < 0) family = cpuinfo_value("CPU architecture");
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%u-%u-%u-%lu", arch,
                  static_cast<unsigned>(model < 0 ? 0 : model),
                  static_cast<unsigned>(family < 0 ? 0 : family),
                  static_cast<unsigned long>(count < 1 ? 1 : count));
    return buf;
}

std::string error_report_url(const std::string& service, const std::string& source,
                             const std::string& message) {
    if (service_off(service)) return std::string();
    // Texts are UTF-8 here already: the conversion is the one native-to-library
    // step; should it fail, the bytes are sent as they are.
    const std::string utf8 = support::native_to_utf8(message);
    char version[16];
    std::snprintf(version, sizeof version, "%0.1f", kVersion);
    return base(service) + "/report_error.asp?os=" + os_text() + "&cpu=" + cpu_signature() +
           "&source=" + url_encode(source) + "&msg=" + url_encode(utf8) + "&v=" + version;
}

std::string update_check_url(const std::string& service) {
    if (service_off(service)) return std::string();
    char version[16];
    std::snprintf(version, sizeof version, "%0.1f", kVersion);
    return base(service) + "/check_update.asp?v=" + version + "&os=" + os_text();
}

void report_error(const std::string& service, const std::string& source,
                  const std::string& message) {
    const std::string url = error_report_url(service, source, message);
    if (url.empty()) return;
    configure_domain(service);
    socket_pool_init();
    http_get(url, "", "", true, 0, nullptr);
}

UpdateOutcome apply_update_reply(const std::string& body, platform::Settings* s) {
    UpdateOutcome outcome;
    std::vector<std::string> fields;
    support::SplitCursor cur(body);
    while (auto f = support::split_any(cur, "^")) {
        if (fields.size() >= 28) break;
        fields.emplace_back(*f);
    }
    if (!fields.empty()) outcome.status = std::string(support::trim(fields[0]));
    if (outcome.status == "false") return outcome;
    if (fields.size() > 21) {
        float got[5];
        for (int i = 0; i < 5; ++i)
            got[i] = static_cast<float>(std::atof(fields[static_cast<size_t>(17 + i)].c_str()));
        // Order of fields 17..21: centre-bottom, left, right, top, bottom.
        platform::TextMargins& b = s->builtin_margins;
        platform::TextMargins& c = s->margins;
        float* builtin[5] = {&b.center_bottom, &b.left, &b.right, &b.top, &b.bottom};
        float* current[5] = {&c.center_bottom, &c.left, &c.right, &c.top, &c.bottom};
        // Equal to four decimals. Truncated as floats: a reply may hold any
        // number (1e30, inf, nan), which no integer conversion survives.
        auto same = [](float a, float x) {
            return std::trunc(a * 10000.0f) == std::trunc(x * 10000.0f);
        };
        bool all_same = true, all_valid = true, user_untouched = true;
        for (int i = 0; i < 5; ++i) {
            all_same = all_same && same(got[i], *builtin[i]);
            all_valid = all_valid && got[i] > 0.0f && got[i] < 0.5f;
            user_untouched = user_untouched && same(*current[i], *builtin[i]);
        }
        if (!all_same && all_valid) {
            for (int i = 0; i < 5; ++i) {
                if (user_untouched) *current[i] = got[i];
                *builtin[i] = got[i];
            }
            outcome.margins_applied = true;
        }
    }
    return outcome;
}

UpdateActions default_update_actions(support::PromptOwner owner) {
    UpdateActions a;
    a.ask = [owner](const std::string& text, support::PromptIcon icon,
                    support::PromptButtons buttons) {
        return support::prompter().show(owner, text, "提示", icon, buttons);
    };
    a.open_page = [](const std::string& url) { platform::open_in_browser(url); };
    a.exit = [](int code) { support::fatal_exit(code); };
    return a;
}

bool check_for_update(platform::Settings* settings, const UpdateActions& actions,
                      UpdateOutcome* outcome_out) {
    const std::string url = update_check_url(settings->service_url);
    if (url.empty()) return false;
    configure_domain(settings->service_url);
    socket_pool_init();
    HttpResponse r = http_get(url, "", "", true, 0, nullptr);
    if (!r.ok) return false;
    UpdateOutcome outcome = apply_update_reply(r.body, settings);
    if (outcome_out) *outcome_out = outcome;
    const std::string download = base(settings->service_url) + "/download.html";
    if (outcome.status == "true") {
        if (actions.ask &&
            actions.ask(kUpdateQuestion, support::PromptIcon::Question,
                        support::PromptButtons::YesNo) == support::PromptAnswer::Yes &&
            actions.open_page)
            actions.open_page(download);
    } else if (outcome.status == "must") {
        if (actions.ask)
            actions.ask(kUpdateMustNotice, support::PromptIcon::Information,
                        support::PromptButtons::Ok);
        if (actions.open_page) actions.open_page(download);
        if (actions.exit) actions.exit(0);
    }
    return true;
}

}  // namespace lumivex::net
