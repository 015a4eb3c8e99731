// Service replies through the update reply parser and into the settings,
// against margins as the settings file can leave them: the status is the first
// field, and margins only ever change to fractions strictly between 0 and 0.5.
//
// Input: a byte choosing which current margins the user changed, five
// stored margin numbers (4 bytes each), then the reply.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "net/service.hpp"
#include "platform/service_margins.hpp"
#include "platform/settings.hpp"
#include "support/text.hpp"

namespace {

using lumivex::platform::TextMargins;

// In the reply's order: centre-bottom, left, right, top, bottom.
float* field(TextMargins& m, int i) {
    float* all[5] = {&m.center_bottom, &m.left, &m.right, &m.top, &m.bottom};
    return all[i];
}

bool usable(TextMargins m) {
    for (int i = 0; i < 5; ++i)
        if (!(*field(m, i) > 0.0f && *field(m, i) < 0.5f)) return false;
    return true;
}

bool same(const TextMargins& a, const TextMargins& b) {
    return a.center_bottom == b.center_bottom && a.left == b.left && a.right == b.right &&
           a.top == b.top && a.bottom == b.bottom;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    lumivex::platform::Settings s;
    const auto changed = in.ConsumeIntegral<uint8_t>();
    for (int i = 0; i < 5; ++i) {
        const auto stored = in.ConsumeIntegral<int32_t>();
        if (changed & (1u << i))
            *field(s.margins, i) =
                lumivex::platform::margin_from_stored(stored, *field(s.builtin_margins, i));
    }
    const std::string body = in.ConsumeRemainingBytesAsString();
    const lumivex::platform::Settings before = s;

    const lumivex::net::UpdateReply reply = lumivex::net::parse_update_reply(body);
    bool taken = false;
    if (reply.has_margins) {
        TextMargins offered;
        offered.center_bottom = reply.center_bottom;
        offered.left = reply.left;
        offered.right = reply.right;
        offered.top = reply.top;
        offered.bottom = reply.bottom;
        taken = lumivex::platform::take_offered_margins(offered, &s);
    }

    const std::string first = body.substr(0, body.find('^'));
    if (reply.status != lumivex::support::trim(first)) __builtin_trap();
    if (!usable(s.builtin_margins) || !usable(s.margins)) __builtin_trap();
    if (!taken &&
        (!same(s.builtin_margins, before.builtin_margins) || !same(s.margins, before.margins)))
        __builtin_trap();
    if (reply.has_margins && reply.status == "false") __builtin_trap();
    return 0;
}
