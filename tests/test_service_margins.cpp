// Margins the service offers, taken into the settings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/service_margins.hpp"
#include "platform/settings.hpp"

using lumivex::platform::Settings;
using lumivex::platform::take_offered_margins;
using lumivex::platform::TextMargins;

namespace {

// Builds an offer with its own centre-bottom margin and one shared value for the four sides.
TextMargins offer(float center_bottom, float each) {
    TextMargins m;
    m.center_bottom = center_bottom;
    m.left = m.right = m.top = m.bottom = each;
    return m;
}

}  // namespace

// Untouched Settings take a usable offer as both the built-in and the current margins, and true
// reports that something changed.
TEST(ServiceMargins, UsableOffersBecomeBuiltInAndCurrentWhenUntouched) {
    Settings s;
    EXPECT_TRUE(take_offered_margins(offer(0.12f, 0.05f), &s));
    EXPECT_FLOAT_EQ(s.builtin_margins.center_bottom, 0.12f);
    EXPECT_FLOAT_EQ(s.builtin_margins.left, 0.05f);
    EXPECT_FLOAT_EQ(s.margins.center_bottom, 0.12f);
    EXPECT_FLOAT_EQ(s.margins.left, 0.05f);
    // The same offer again changes nothing.
    EXPECT_FALSE(take_offered_margins(offer(0.12f, 0.05f), &s));
}

// Because top was changed here, the offer only replaces the built-in values; current left and
// centre-bottom keep the Settings defaults and top stays 0.2, so current margins are not merged
// with the offer.
TEST(ServiceMargins, TheUsersOwnMarginsStay) {
    Settings changed;
    changed.margins.top = 0.2f;
    EXPECT_TRUE(take_offered_margins(offer(0.12f, 0.05f), &changed));
    EXPECT_FLOAT_EQ(changed.builtin_margins.left, 0.05f);
    EXPECT_FLOAT_EQ(changed.margins.left, 0.06001f);
    EXPECT_FLOAT_EQ(changed.margins.top, 0.2f);
    EXPECT_FLOAT_EQ(changed.margins.center_bottom, 0.15001f);
}

// The refused values include 0.5, 0, a negative, a huge number, both infinities and NaN; one bad
// side refuses everything, and built-in and current margins keep the defaults 0.15001 and 0.06001.
TEST(ServiceMargins, OneUnusableNumberRefusesTheWholeOffer) {
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {0.5f, 0.0f, -0.1f, 1e30f, inf, -inf, std::nanf("")}) {
        Settings t;
        TextMargins m = offer(0.12f, 0.05f);
        m.top = bad;
        EXPECT_FALSE(take_offered_margins(m, &t)) << bad;
        EXPECT_FLOAT_EQ(t.builtin_margins.center_bottom, 0.15001f);
        EXPECT_FLOAT_EQ(t.builtin_margins.left, 0.06001f);
        EXPECT_FLOAT_EQ(t.margins.left, 0.06001f);
        // Every margin unusable alike.
        EXPECT_FALSE(take_offered_margins(offer(bad, bad), &t)) << bad;
        EXPECT_FLOAT_EQ(t.margins.center_bottom, 0.15001f);
    }
}

// 0.15003 and 0.06004 equal the defaults 0.15001 and 0.06001 to four decimals, so the call returns
// false and the built-in value stays 0.15001.
TEST(ServiceMargins, EqualToFourDecimalsIsNoChange) {
    Settings s;
    // The built-in values, off in the fifth decimal only.
    EXPECT_FALSE(take_offered_margins(offer(0.15003f, 0.06004f), &s));
    EXPECT_FLOAT_EQ(s.builtin_margins.center_bottom, 0.15001f);
}
