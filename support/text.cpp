/*
 * Text helpers on the C library and iconv: conversion between UTF-8, GBK and UCS-2LE, GBK widths
 * and cuts measured over UTF-8, ASCII-only trimming, matching and splitting, and locale-free
 * number text. Conversions size their buffer as the input length times the most bytes one input
 * byte can become, plus the zero; formatting uses std::to_chars, and parsing switches the calling
 * thread to the C locale for the call.
 */
#include "support/text.hpp"

#include <iconv.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace lumivex::support {

// Returns -1 on failure, else the irreversible conversions iconv counts, or 0 when dropped
// characters ended it with EILSEQ. On success the output ends with a zero byte not counted in
// *out_written, so out_size needs one byte beyond the text.
long iconvStr(const char* from_code, const char* to_code, const char* in, size_t in_len, char* out,
              size_t out_size, size_t* out_written) {
    // No room for the terminating zero (an empty buffer may come as a null
    // pointer, which glibc's iconv aborts on).
    if (!out) {
        if (out_written) *out_written = 0;
        return -1;
    }
    std::string target = std::string(to_code) + "//IGNORE";
    iconv_t cd = iconv_open(target.c_str(), from_code);
    if (cd == reinterpret_cast<iconv_t>(-1)) return -1;

    char* src = const_cast<char*>(in);
    size_t src_left = in_len;
    char* dst = out;
    size_t dst_left = out_size;
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    // With //IGNORE glibc drops what it cannot convert and reports EILSEQ at
    // the end of the internal chunk that held it, possibly with input left:
    // going on converts the rest. Only a call that moves nothing has failed.
    while (r == static_cast<size_t>(-1) && errno == EILSEQ && src_left > 0) {
        const char* before = src;
        r = iconv(cd, &src, &src_left, &dst, &dst_left);
        // A call that moves no input would repeat forever, so the loop stops and the conversion
        // counts as failed.
        if (src == before) break;
    }
    // EILSEQ with all input used only reports dropped characters; a full buffer (E2BIG) or input
    // ending inside a character (EINVAL) fails.
    bool failed = r == static_cast<size_t>(-1) && !(errno == EILSEQ && src_left == 0);
    if (!failed) {
        // Flush any shift state (none for the encodings used, but cheap).
        size_t f = iconv(cd, nullptr, nullptr, &dst, &dst_left);
        if (f == static_cast<size_t>(-1)) failed = true;
    }
    size_t produced = static_cast<size_t>(dst - out);
    if (out_written) *out_written = produced;
    if (!failed) {
        if (dst_left == 0) {
            failed = true;  // no room for the terminating zero
        } else {
            *dst = '\0';
        }
    }
    iconv_close(cd);
    if (failed) return -1;
    return r == static_cast<size_t>(-1) ? 0 : static_cast<long>(r);
}

namespace {

std::optional<std::string> convert(const char* from, const char* to, std::string_view text,
                                   size_t factor) {
    // An empty text gets a one-byte buffer, enough for the zero, and converts to ""; three GBK
    // bytes to UCS-2LE get 3 * 4 + 1 = 13.
    std::vector<char> buf(factor * text.size() + 1);
    size_t written = 0;
    if (iconvStr(from, to, text.data(), text.size(), buf.data(), buf.size(), &written) == -1)
        return std::nullopt;
    return std::string(buf.data(), written);
}

// Length of the UTF-8 sequence that starts with byte c, 0 for a byte that
// cannot start one.
size_t utf8_seq_len(unsigned char c) {
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

// Byte length of the well-formed character at s[i], or 1 for a stray byte;
// sets *width to its GBK width.
size_t next_char(std::string_view s, size_t i, size_t* width) {
    // "中" (E4 B8 AD) gives 3 bytes of width 2; E4 41 42 gives 1 byte of width 1 and the next call
    // starts at 0x41; a lead byte whose sequence runs past the end also gives 1.
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = utf8_seq_len(c);
    if (n == 1) {
        *width = 1;
        return 1;
    }
    if (n == 0 || i + n > s.size()) {
        *width = 1;
        return 1;
    }
    for (size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
            *width = 1;
            return 1;
        }
    }
    *width = 2;
    return n;
}

char lower(char c) {
    // ASCII only: tolower would follow the locale.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::optional<std::string> utf8_to_gbk(std::string_view text) {
    return convert("UTF-8", "GBK", text, 2);
}
std::optional<std::string> gbk_to_utf8(std::string_view text) {
    // A GBK character of 2 bytes becomes at most 3 UTF-8 bytes, and so does the
    // one-byte euro sign 0x80 (U+20AC).
    return convert("GBK", "UTF-8", text, 3);
}
std::optional<std::string> gbk_to_ucs2le(std::string_view text) {
    return convert("GBK", "UCS-2LE", text, 4);
}

std::string native_to_utf8(std::string_view text) {
    return std::string(text);
}

// "a中" counts 1 + 2 = 3.
size_t gbk_byte_length(std::string_view utf8) {
    size_t total = 0;
    for (size_t i = 0; i < utf8.size();) {
        size_t w = 0;
        i += next_char(utf8, i, &w);
        total += w;
    }
    return total;
}

std::string_view truncate_gbk(std::string_view utf8, size_t max_bytes) {
    size_t total = 0;
    size_t i = 0;
    while (i < utf8.size()) {
        size_t w = 0;
        size_t n = next_char(utf8, i, &w);
        // Stops before the first character that would pass max_bytes, so no character is split:
        // "a中b" with 2 gives "a", since 1 + 2 > 2.
        if (total + w > max_bytes) break;
        total += w;
        i += n;
    }
    return utf8.substr(0, i);
}

bool is_space(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

void trim_right(std::string& s) {
    while (!s.empty() && is_space(s.back())) s.pop_back();
}

std::string_view trim_right(std::string_view s) {
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view trim(std::string_view s) {
    s = trim_right(s);
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    return s;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    // An empty prefix matches only an empty s, whereas in starts_with substr(0, 0) makes it match
    // any s.
    if (prefix.empty()) return s.empty();
    return s.size() >= prefix.size() && equals_nocase(s.substr(0, prefix.size()), prefix);
}

bool ends_with(std::string_view s, std::string_view suffix) {
    if (suffix.empty()) return s.empty();
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool ends_with_nocase(std::string_view s, std::string_view suffix) {
    if (suffix.empty()) return s.empty();
    return s.size() >= suffix.size() && equals_nocase(s.substr(s.size() - suffix.size()), suffix);
}

bool equals_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

size_t find_nocase(std::string_view s, std::string_view needle) {
    if (needle.empty()) return 0;
    for (size_t i = 0; i + needle.size() <= s.size(); ++i)
        if (equals_nocase(s.substr(i, needle.size()), needle)) return i;
    return std::string_view::npos;
}

std::optional<std::string_view> split_next(SplitCursor& cursor, std::string_view delimiter) {
    if (cursor.done) return std::nullopt;
    // An empty delimiter never splits. "a,,b" with "," gives "a", "", "b", then nullopt; an empty
    // text gives one empty token.
    size_t at = delimiter.empty() ? std::string_view::npos : cursor.rest.find(delimiter);
    if (at == std::string_view::npos) {
        cursor.done = true;
        return cursor.rest;
    }
    std::string_view token = cursor.rest.substr(0, at);
    cursor.rest.remove_prefix(at + delimiter.size());
    return token;
}

std::optional<std::string_view> split_any(SplitCursor& cursor, std::string_view delimiters) {
    if (cursor.done) return std::nullopt;
    size_t at = cursor.rest.find_first_of(delimiters);
    if (at == std::string_view::npos) {
        cursor.done = true;
        return cursor.rest;
    }
    std::string_view token = cursor.rest.substr(0, at);
    cursor.rest.remove_prefix(at + 1);
    return token;
}

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// One optional '-', a digit first, then digits with at most one '.': "-1.5" and "2." pass, ".5",
// "+1" and "1e3" do not.
bool is_number(std::string_view s) {
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9') return false;
    bool point = false;
    for (char c : s.substr(1)) {
        if (c == '.') {
            if (point) return false;
            point = true;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Multiplying in uint32_t makes overflow wrap modulo 2^32 instead of being undefined; n of 0 gives
// 1 and a negative n gives 0.
int32_t int_power(int32_t a, int n) {
    if (n < 0) return 0;
    uint32_t r = 1;
    for (int i = 0; i < n; ++i) r *= static_cast<uint32_t>(a);
    return static_cast<int32_t>(r);
}

uint32_t parse_hex(std::string_view s) {
    // "0x" is dropped only at the very start, before blanks are skipped, so " 0x1F" gives 0;
    // reading stops at the first non-hex byte: "0x1Fg" gives 31, "" gives 0.
    if (s.size() >= 2 && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    uint32_t v = 0;
    for (char c : s) {
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<uint32_t>(c - 'A' + 10);
        else
            break;
        v = (v << 4) | d;
    }
    return v;
}

namespace {

// The calling thread under the "C" locale for the guard's lifetime, for the C
// library's readers (uselocale changes this thread only).
class CNumbers {
  public:
    // When newlocale fails, old_ stays null: the thread keeps its locale and the destructor
    // restores nothing.
    CNumbers() : old_(c_locale() ? ::uselocale(c_locale()) : nullptr) {}
    ~CNumbers() {
        if (old_) ::uselocale(old_);
    }
    CNumbers(const CNumbers&) = delete;
    CNumbers& operator=(const CNumbers&) = delete;

  private:
    static locale_t c_locale() {
        static const locale_t c = ::newlocale(LC_ALL_MASK, "C", nullptr);
        return c;
    }
    locale_t old_;
};

template <typename T, typename... Format>
std::string to_text(size_t room, T value, Format... format) {
    std::string out(room, '\0');
    const std::to_chars_result r =
        std::to_chars(out.data(), out.data() + out.size(), value, format...);
    // A value too long for room gives "" rather than a cut text.
    out.resize(r.ec == std::errc() ? static_cast<size_t>(r.ptr - out.data()) : 0);
    return out;
}

}  // namespace

std::string format_fixed(double value, int decimals) {
    decimals = std::clamp(decimals, 0, 100);
    // DBL_MAX has 309 digits before the point.
    return to_text(330 + static_cast<size_t>(decimals), value, std::chars_format::fixed, decimals);
}

std::string format_general(double value, int precision) {
    precision = std::clamp(precision, 0, 100);
    return to_text(32 + static_cast<size_t>(precision), value, std::chars_format::general,
                   precision);
}

std::string format_shortest(double value) {
    // A double that a float holds exactly is written as the float's shortest text, so 0.07f
    // widened to double prints 0.07, not the double's longer expansion. The range test keeps the
    // cast to float defined and sends NaN and infinities to the double path.
    if (std::isfinite(value) && std::fabs(value) <= std::numeric_limits<float>::max()) {
        const auto f = static_cast<float>(value);
        if (static_cast<double>(f) == value) return to_text(32, f);
    }
    return to_text(32, value);
}

std::optional<double> parse_double(std::string_view text) {
    const std::string t(text);
    CNumbers c;
    char* end = nullptr;
    const double d = std::strtod(t.c_str(), &end);
    // Fails when nothing was read or anything follows, trailing space included; strtod skips
    // leading space. "1.5" gives 1.5, "1.5 " and "" give nullopt. The copy supplies the zero
    // strtod reads up to.
    if (end == t.c_str() || end != t.c_str() + t.size()) return std::nullopt;
    return d;
}

double parse_double_prefix(std::string_view text) {
    const std::string t(text);
    CNumbers c;
    // Reads as much number as leads the text: "2.5px" gives 2.5, and a text with no number gives
    // 0.
    return std::strtod(t.c_str(), nullptr);
}

std::optional<float> scan_float(std::string_view text) {
    const std::string t(text);
    CNumbers c;
    float f = 0;
    // Unlike parse_double, text after the number is accepted: "1.5abc" gives 1.5.
    if (std::sscanf(t.c_str(), "%f", &f) != 1) return std::nullopt;
    return f;
}

}  // namespace lumivex::support
