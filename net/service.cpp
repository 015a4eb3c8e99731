/*
 * Builds the web service's error-report and update-check addresses and sends them through the
 * blocking HTTP client. Each sending entry point does the same steps in order: it turns the
 * service address into the product domain and its fallback, initialises the connection pool, then
 * makes one GET. An empty or "off" service address gives an empty URL, and then nothing is sent.
 * The update check parses the "^"-separated reply into an UpdateReply and passes it to the
 * caller's actions. On "true" or "must" those actions ask or tell the user and open the download
 * page, and on "must" they also ask for the program to end.
 */
#include "net/service.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

#include "net/http.hpp"
#include "support/files.hpp"
#include "support/product.hpp"
#include "support/text.hpp"

namespace lumivex::net {

namespace {

bool service_off(const std::string& service) {
    // An empty setting counts as off as well, so a blank service address never produces a request.
    return service.empty() || service == "off";
}

// The service's host is the product's own domain; its fallback address, when
// the name cannot be resolved, comes from $LUMIVEX_SERVICE_FALLBACK.
void configure_domain(const std::string& service) {
    ParsedUrl u;
    // An address that parse_url rejects leaves the product domain as it was.
    if (!parse_url(service, &u)) return;
    const char* fallback = std::getenv("LUMIVEX_SERVICE_FALLBACK");
    // When the variable is missing, "" is passed, which set_product_domain treats as having no
    // fallback.
    set_product_domain(u.host, fallback ? fallback : "");
}

std::string base(const std::string& service) {
    std::string b = service;
    while (!b.empty() && b.back() == '/') b.pop_back();
    return b;
}

std::string os_text() {
    const support::OsVersion v = support::os_version();
    // Example: major 10, minor 2 and build 31 give "10.2.31".
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
}

// A value from /proc/cpuinfo's first processor, or -1.
long cpuinfo_value(const std::string& key) {
    std::ifstream f("/proc/cpuinfo");
    std::string line;
    // The key is matched as a line prefix and the first usable line wins. A matching line whose
    // value is neither all digits nor 0x-prefixed is skipped, and an unreadable file or no match
    // falls through to -1.
    while (std::getline(f, line)) {
        if (!support::starts_with(line, key)) continue;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // The text after the colon is trimmed, so "cpu family\t: 6" yields "6".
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
    // A machine name that none of the cases below matches keeps 0xffff, which is printed as 65535.
    unsigned arch = 0xffff;
    if (machine == "x86_64")
        arch = 9;
    else if (machine == "aarch64")
        arch = 12;
    else if (machine == "i386" || machine == "i686")
        arch = 0;
    else if (support::starts_with(machine, "arm"))
        arch = 5;
    // The tab in "model\t" keeps the "model name" line from matching. The "CPU part" and "CPU
    // architecture" keys are tried only when the first key gives -1.
    long model = cpuinfo_value("model\t");
    if (model < 0) model = cpuinfo_value("CPU part");
    long family = cpuinfo_value("cpu family");
    if (family < 0) family = cpuinfo_value("CPU architecture");
    // sysconf gives -1 on failure. That, and any count below 1, is printed as 1, and a missing
    // model or family is printed as 0. So x86-64 with model 158, family 6 and 8 online processors
    // gives "9-158-6-8".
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
    const std::string version = support::format_fixed(kVersion, 1);
    // Only source and message are percent-encoded. The os and cpu texts are inserted as they are,
    // since they hold only digits, dots and hyphens.
    return base(service) + "/report_error.asp?os=" + os_text() + "&cpu=" + cpu_signature() +
           "&source=" + url_encode(source) + "&msg=" + url_encode(utf8) + "&v=" + version;
}

std::string update_check_url(const std::string& service) {
    if (service_off(service)) return std::string();
    return base(service) + "/check_update.asp?v=" + support::format_fixed(kVersion, 1) +
           "&os=" + os_text();
}

void report_error(const std::string& service, const std::string& source,
                  const std::string& message) {
    const std::string url = error_report_url(service, source, message);
    if (url.empty()) return;
    // The domain and its fallback are set before the request, so that the service host can resolve
    // through the fallback.
    configure_domain(service);
    socket_pool_init();
    // The response is ignored, so a failed report stays silent.
    http_get(url, "", "", true, 0, nullptr);
}

UpdateReply parse_update_reply(const std::string& body) {
    UpdateReply reply;
    std::vector<std::string> fields;
    support::SplitCursor cur(body);
    // Splitting stops at 28 fields, so anything after the 28th field is dropped.
    while (auto f = support::split_any(cur, "^")) {
        if (fields.size() >= 28) break;
        fields.emplace_back(*f);
    }
    if (!fields.empty()) reply.status = std::string(support::trim(fields[0]));
    // A "false" reply never carries margins, even when it has the fields.
    if (reply.status == "false") return reply;
    // At least 22 fields are needed for index 21 to exist. A shorter reply leaves has_margins
    // false and every margin at 0.
    if (fields.size() > 21) {
        float got[5];
        for (int i = 0; i < 5; ++i)
            got[i] = static_cast<float>(
                support::parse_double_prefix(fields[static_cast<size_t>(17 + i)]));
        // Order of fields 17..21: centre-bottom, left, right, top, bottom.
        reply.has_margins = true;
        reply.center_bottom = got[0];
        reply.left = got[1];
        reply.right = got[2];
        reply.top = got[3];
        reply.bottom = got[4];
    }
    return reply;
}

UpdateActions default_update_actions(support::PromptOwner owner,
                                     std::function<void(const std::string& url)> open_page,
                                     std::function<void(int code)> end_program) {
    UpdateActions a;
    // The owner is captured by value, so the returned ask keeps working after this call returns.
    // apply is left empty, so margins are not taken in.
    a.ask = [owner](const std::string& text, support::PromptIcon icon,
                    support::PromptButtons buttons) {
        return support::prompter().show(owner, text, "提示", icon, buttons);
    };
    a.open_page = std::move(open_page);
    a.end_program = std::move(end_program);
    return a;
}

bool check_for_update(const std::string& service, const UpdateActions& actions,
                      UpdateReply* reply_out) {
    const std::string url = update_check_url(service);
    if (url.empty()) return false;
    configure_domain(service);
    socket_pool_init();
    HttpResponse r = http_get(url, "", "", true, 0, nullptr);
    // A failed request returns before any action runs, so the user sees nothing.
    if (!r.ok) return false;
    const UpdateReply reply = parse_update_reply(r.body);
    if (reply_out) *reply_out = reply;
    // apply runs before any prompt, for every reply that arrived, including "false" and unknown
    // statuses.
    if (actions.apply) actions.apply(reply);
    const std::string download = base(service) + "/download.html";
    if (reply.status == "true") {
        // The page opens only on a Yes answer, and only when both ask and open_page are set.
        if (actions.ask &&
            actions.ask(kUpdateQuestion, support::PromptIcon::Question,
                        support::PromptButtons::YesNo) == support::PromptAnswer::Yes &&
            actions.open_page)
            actions.open_page(download);
    } else if (reply.status == "must") {
        // A "must" reply shows the notice, opens the page and requests the end, in that order;
        // each step is skipped when its action is unset.
        if (actions.ask)
            actions.ask(kUpdateMustNotice, support::PromptIcon::Information,
                        support::PromptButtons::Ok);
        if (actions.open_page) actions.open_page(download);
        if (actions.end_program) actions.end_program(0);
    }
    // True means only that a reply arrived, whatever its status said.
    return true;
}

}  // namespace lumivex::net
