// Arbitrary bytes through the JSON reader. A text it takes writes out (packed
// or indented) as text it takes again, to the same document; a text it
// refuses comes back with a message that says where.
#include <cstdint>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace {

using lumivex::support::Json;

// The typed lookups the project reader uses, on every member.
void walk(const Json& j, int depth) {
    if (depth > 70) __builtin_trap();  // the reader refuses deeper nesting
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
        if (error.find(" at byte ") == std::string::npos) __builtin_trap();
        return 0;
    }
    walk(*doc, 0);
    const std::string indented = doc->dump();
    const std::string packed = doc->dump(0);
    auto again = Json::parse(indented, &error);
    auto again_packed = Json::parse(packed, &error);
    if (!again || !again_packed) __builtin_trap();
    if (again->dump() != indented || again_packed->dump() != indented) __builtin_trap();
    return 0;
}
