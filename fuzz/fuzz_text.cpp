// Arbitrary bytes through the text helpers: the GBK / UTF-8 / UCS-2LE
// conversions (iconvStr with //IGNORE and its wrappers), the GBK byte counting
// and truncation, and the small string parsers.
//
// Input: a byte limit, an output buffer size, two encoding choices, a
// delimiter, then the text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.hpp"

namespace {

using namespace lumivex::support;

// Well-formed UTF-8 as the standard defines it: shortest forms, no
// surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n;
        unsigned lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return false;
        }
        i += n;
    }
    return true;
}

void check_truncation(std::string_view s, size_t max) {
    const std::string_view t = truncate_gbk(s, max);
    if (t.data() != s.data() || t.size() > s.size()) __builtin_trap();
    const size_t used = gbk_byte_length(t);
    if (used > max) __builtin_trap();
    // Cut between characters: the two parts count what the whole counts.
    const std::string_view rest = s.substr(t.size());
    if (used + gbk_byte_length(rest) != gbk_byte_length(s)) __builtin_trap();
    // And as late as the limit allows: the next character does not fit.
    if (!rest.empty() && !truncate_gbk(rest, max - used).empty()) __builtin_trap();
    if (valid_utf8(s) && !valid_utf8(t)) __builtin_trap();
}

void check_conversions(std::string_view s) {
    if (valid_utf8(s)) {
        // Characters GBK lacks are dropped, never the whole text.
        const std::optional<std::string> gbk = utf8_to_gbk(s);
        if (!gbk || gbk->size() > gbk_byte_length(s)) __builtin_trap();
        const std::optional<std::string> back = gbk_to_utf8(*gbk);
        if (!back || !valid_utf8(*back) || utf8_to_gbk(*back) != gbk) __builtin_trap();
        const std::optional<std::string> ucs = gbk_to_ucs2le(*gbk);
        if (!ucs || ucs->size() % 2 != 0) __builtin_trap();
    } else {
        utf8_to_gbk(s);
    }
    if (auto u = gbk_to_utf8(s); u && !valid_utf8(*u)) __builtin_trap();
    if (auto u = gbk_to_ucs2le(s); u && u->size() % 2 != 0) __builtin_trap();
}

void check_iconv(std::string_view s, size_t out_size, int from, int to) {
    static const char* const kCodes[] = {"UTF-8", "GBK", "UCS-2LE"};
    std::vector<char> out(out_size);
    size_t written = 12345;
    const long r =
        iconvStr(kCodes[from], kCodes[to], s.data(), s.size(), out.data(), out.size(), &written);
    if (written > out_size) __builtin_trap();
    if (r >= 0 && (written >= out_size || out[written] != '\0')) __builtin_trap();
}

void check_strings(std::string_view s, std::string_view delimiter) {
    std::string joined;
    SplitCursor cur(s);
    bool first = true;
    while (auto token = split_next(cur, delimiter)) {
        if (!first) joined += delimiter;
        joined += *token;
        first = false;
    }
    if (joined != s) __builtin_trap();

    const size_t at = find_nocase(s, delimiter);
    if (at != std::string_view::npos && (at + delimiter.size() > s.size() ||
                                         !equals_nocase(s.substr(at, delimiter.size()), delimiter)))
        __builtin_trap();
    if (starts_with(s, delimiter) && !starts_with_nocase(s, delimiter) && !delimiter.empty())
        __builtin_trap();
    const std::string_view trimmed = trim(s);
    if (!trimmed.empty() && (is_space(trimmed.front()) || is_space(trimmed.back())))
        __builtin_trap();
    if (is_digits(s) && !is_number(s)) __builtin_trap();
    parse_hex(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const auto max = in.ConsumeIntegralInRange<size_t>(0, 300);
    const auto out_size = in.ConsumeIntegralInRange<size_t>(0, 64);
    const int from = in.ConsumeIntegralInRange(0, 2);
    const int to = in.ConsumeIntegralInRange(0, 2);
    const std::string delimiter = in.ConsumeRandomLengthString(3);
    const std::string text = in.ConsumeRemainingBytesAsString();

    check_truncation(text, max);
    check_conversions(text);
    check_iconv(text, out_size, from, to);
    check_iconv(text, text.size() * 4 + 1, from, to);
    check_strings(text, delimiter);
    return 0;
}
