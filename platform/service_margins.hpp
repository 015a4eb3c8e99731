// New built-in text margins, as the product's service offers them with its
// update reply.
#pragma once

#include "platform/settings.hpp"

namespace lumivex::platform {

// Takes `offered` as the built-in margins when all five are usable fractions
// (strictly between 0 and 0.5) and not, to four decimals, those already built
// in. The current margins follow when the user never changed them from the
// built-in ones. True when they were taken.
bool take_offered_margins(const TextMargins& offered, Settings* s);

// The five margins of an update reply (net::UpdateReply, which knows nothing
// of the settings: any type with these fields).
template <typename Reply>
TextMargins margins_offered_by(const Reply& reply) {
    TextMargins m;
    m.center_bottom = reply.center_bottom;
    m.left = reply.left;
    m.right = reply.right;
    m.top = reply.top;
    m.bottom = reply.bottom;
    return m;
}

}  // namespace lumivex::platform
