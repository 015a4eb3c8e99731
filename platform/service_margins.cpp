/*
 * Compares five offered margins with the built-in ones field by field through parallel arrays.
 * They are adopted only when all five lie strictly between 0 and 0.5 and at least one differs at
 * four decimals. The user's margins are overwritten too only when every one still equals its
 * built-in value.
 */
#include "platform/service_margins.hpp"

#include <cmath>

namespace lumivex::platform {

bool take_offered_margins(const TextMargins& offered, Settings* s) {
    const float got[5] = {offered.center_bottom, offered.left, offered.right, offered.top,
                          offered.bottom};
    TextMargins& b = s->builtin_margins;
    TextMargins& c = s->margins;
    float* builtin[5] = {&b.center_bottom, &b.left, &b.right, &b.top, &b.bottom};
    float* current[5] = {&c.center_bottom, &c.left, &c.right, &c.top, &c.bottom};
    // Equal to four decimals. Truncated as floats: a reply may hold any
    // number (1e30, inf, nan), which no integer conversion survives.
    auto same = [](float a, float x) {
        // For example, 0.12345 and 0.12349 both truncate to 1234 and count as equal.
        return std::trunc(a * 10000.0f) == std::trunc(x * 10000.0f);
    };
    bool all_same = true, all_valid = true, user_untouched = true;
    for (int i = 0; i < 5; ++i) {
        all_same = all_same && same(got[i], *builtin[i]);
        // A NaN fails both comparisons, so any NaN makes the whole offer invalid.
        all_valid = all_valid && got[i] > 0.0f && got[i] < 0.5f;
        user_untouched = user_untouched && same(*current[i], *builtin[i]);
    }
    if (all_same || !all_valid) return false;
    for (int i = 0; i < 5; ++i) {
        if (user_untouched) *current[i] = got[i];
        *builtin[i] = got[i];
    }
    return true;
}

}  // namespace lumivex::platform
