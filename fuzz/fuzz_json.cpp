// Arbitrary bytes through the JSON reader (nlohmann's, building our tree). A
// text it takes writes out (packed or indented) as text it takes again, to the
// same document; a text it refuses comes back with a message.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace {

using lumivex::support::Json;

// The typed lookups the project reader uses, on every member.
void walk(const Json& j, int depth) {
    if (depth > Json::kMaxDepth) __builtin_trap();  // the reader refuses deeper nesting
    for (const Json& item : j.items()) walk(item, depth + 1);
    if (!j.is_object()) return;
    for (const std::string key : {"version", "frames", "path", "delay", "text", "size", ""}) {
        j.number_or(key, 0.5);
        j.int_or(key, 7);
        j.bool_or(key, true);
        j.string_or(key, "x");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    auto doc = Json::parse(text, &error);
    if (!doc) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    walk(*doc, 0);
    // Whatever was read is UTF-8, so it always writes.
    const std::optional<std::string> indented = doc->dump();
    const std::optional<std::string> packed = doc->dump(0);
    if (!indented || !packed) __builtin_trap();
    auto again = Json::parse(*indented, &error);
    auto again_packed = Json::parse(*packed, &error);
    if (!again || !again_packed) __builtin_trap();
    if (again->dump() != indented || again_packed->dump() != indented) __builtin_trap();
    return 0;
}
