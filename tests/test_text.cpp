/*
 * Pins down the text and number helpers: GBK conversion through iconvStr, GBK byte lengths and
 * truncation, trimming, matching and splitting, number checks and hex parsing, formatting and
 * parsing of floating-point values, and the small Json reader and writer. Most number and Json
 * tables run through in_both_locales, first in the "C" locale and then under one with a decimal
 * comma, so any dependence on the current locale shows up as a mismatch. The printf, strtod, atof
 * and sscanf results that serve as references are taken while the locale is still "C".
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "support/text.hpp"
#include "tests/test_util.hpp"

using namespace lumivex::support;

TEST(Iconv, GbkRoundTripAndBufferRule) {
    const std::string utf8 = "动态图 gif";
    auto gbk = utf8_to_gbk(utf8);
    ASSERT_TRUE(gbk);
    EXPECT_EQ(*gbk, "\xb6\xaf\xcc\xac\xcd\xbc gif");
    // This is the buffer rule: the GBK output plus a terminator fits in twice the UTF-8 length
    // plus one.
    EXPECT_LE(gbk->size() + 1, 2 * utf8.size() + 1);
    EXPECT_EQ(gbk_to_utf8(*gbk), utf8);
    auto ucs = gbk_to_ucs2le(*gbk);
    ASSERT_TRUE(ucs);
    // UCS-2LE takes two bytes per character, low byte first: 7 characters give 14 bytes.
    EXPECT_EQ(ucs->size(), 14u);
    EXPECT_EQ((*ucs)[0], '\xa8');  // 动 = U+52A8
    EXPECT_EQ((*ucs)[1], '\x52');
}

TEST(Iconv, UnmappableCharactersAreDroppedNotFatal) {
    // An emoji has no GBK form: it is dropped and the rest converted.
    auto gbk = utf8_to_gbk(
        "a\xf0\x9f\x98\x80"
        "b");
    ASSERT_TRUE(gbk);
    EXPECT_EQ(*gbk, "ab");
    // 0xFF is no GBK character.
    auto utf8 = gbk_to_utf8("x\xffy");
    ASSERT_TRUE(utf8);
    EXPECT_EQ(*utf8, "xy");
}

TEST(Iconv, DroppedCharacterAnywhereInALongText) {
    // The library converts in chunks and reports the drop at the end of one,
    // with input still left; the rest must still be converted.
    for (size_t before : {size_t{0}, size_t{100}, size_t{8191}, size_t{20000}}) {
        // Each text keeps a 9000-byte tail after the dropped character, so conversion must run on
        // well past the drop, whatever the offset.
        const std::string tail(9000, 'b');
        const std::string text = std::string(before, 'a') + "\xf0\x9f\x98\x80" + tail;
        auto gbk = utf8_to_gbk(text);
        ASSERT_TRUE(gbk) << before;
        EXPECT_EQ(*gbk, std::string(before, 'a') + tail) << before;
    }
}

TEST(Iconv, EuroSignIsOneGbkByteAndThreeUtf8Bytes) {
    auto gbk = utf8_to_gbk("\xe2\x82\xac");
    ASSERT_TRUE(gbk);
    EXPECT_EQ(*gbk, "\x80");
    EXPECT_EQ(gbk_to_utf8("\x80"), "\xe2\x82\xac");
    EXPECT_EQ(gbk_to_utf8("\x80\x80"
                          "a"),
              "\xe2\x82\xac\xe2\x82\xac"
              "a");
}

TEST(Iconv, ReportsBytesWrittenAndFailures) {
    char out[8];
    size_t written = 99;
    EXPECT_EQ(iconvStr("NO-SUCH-CODE", "UTF-8", "a", 1, out, sizeof out, &written), -1);
    EXPECT_EQ(written, 99u);  // untouched when the converter cannot be opened
    // Too small a buffer fails but still tells how much was produced.
    EXPECT_EQ(iconvStr("UTF-8", "GBK", "abcdefghij", 10, out, sizeof out, &written), -1);
    EXPECT_EQ(written, 8u);
    // Encoding names match regardless of case.
    EXPECT_GE(iconvStr("utf-8", "gbk", "abc", 3, out, sizeof out, &written), 0);
    EXPECT_EQ(written, 3u);
    // out still held "abcdefgh" from the call before, so this comparison passes only if iconvStr
    // wrote a terminator after the 3 bytes.
    EXPECT_STREQ(out, "abc");
    // An empty buffer without storage fails like any buffer without room.
    std::vector<char> none;
    EXPECT_EQ(iconvStr("UTF-8", "GBK", "abc", 3, none.data(), none.size(), &written), -1);
    EXPECT_EQ(written, 0u);
}

TEST(GbkLength, CountsAsTheLimitsDo) {
    EXPECT_EQ(gbk_byte_length("abc"), 3u);
    EXPECT_EQ(gbk_byte_length("我的动态图"), 10u);
    EXPECT_EQ(gbk_byte_length("a\xff"), 2u);     // a stray byte counts once
    // The limit counts GBK bytes. A limit of 3 would split the 2-byte character after "ab", so the
    // cut falls at 2 bytes, while a limit of 4 keeps it.
    EXPECT_EQ(truncate_gbk("ab我的", 3), "ab");  // never half a character
    EXPECT_EQ(truncate_gbk("ab我的", 4), "ab我");
    EXPECT_EQ(truncate_gbk("abc", 10), "abc");
}

TEST(StringUtils, Trim) {
    std::string s = "  ab \r\n";
    EXPECT_EQ(trim(s), "ab");
    // trim returned a copy and left s unchanged. trim_right changes s in place and keeps the
    // leading spaces.
    trim_right(s);
    EXPECT_EQ(s, "  ab");
    EXPECT_EQ(trim("\v x \f"), "\v x \f");  // VT and FF are not whitespace
    EXPECT_EQ(trim(" \t\r\n"), "");
}

TEST(StringUtils, PrefixSuffixAndSearch) {
    EXPECT_TRUE(starts_with_nocase("content-length: 12", "Content-Length: "));
    EXPECT_FALSE(starts_with_nocase("Content", "Content-Length: "));
    // An empty prefix or suffix matches only an empty text, unlike std::string_view::starts_with
    // and ends_with.
    EXPECT_FALSE(starts_with_nocase("abc", ""));
    EXPECT_TRUE(starts_with_nocase("", ""));
    EXPECT_TRUE(ends_with_nocase("movie.MP4", ".mp4"));
    EXPECT_FALSE(ends_with("movie.MP4", ".mp4"));
    EXPECT_FALSE(ends_with("abc", ""));
    EXPECT_TRUE(ends_with("", ""));
    // "Transfer-Encoding: " is 19 characters long, so the match starts at index 19 despite the
    // different case.
    EXPECT_EQ(find_nocase("Transfer-Encoding: CHUNKED", "chunked"), 19u);
    EXPECT_EQ(find_nocase("abc", ""), 0u);
    EXPECT_EQ(find_nocase("abc", "abcd"), std::string_view::npos);
}

TEST(StringUtils, SplitNextAndSplitAny) {
    SplitCursor c("1.2^^x^");
    std::vector<std::string> parts;
    while (auto t = split_next(c, "^")) parts.emplace_back(*t);
    EXPECT_EQ(parts, (std::vector<std::string>{"1.2", "", "x", ""}));

    SplitCursor d("a\r\nb\r\n");
    parts.clear();
    while (auto t = split_next(d, "\r\n")) parts.emplace_back(*t);
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "b", ""}));

    SplitCursor e("w,h x");
    parts.clear();
    while (auto t = split_any(e, ", ")) parts.emplace_back(*t);
    EXPECT_EQ(parts, (std::vector<std::string>{"w", "h", "x"}));
    // Once the cursor is used up, no further piece is returned.
    EXPECT_FALSE(split_any(e, ","));
}

TEST(StringUtils, NumberTests) {
    struct Case {
        const char* text;
        bool digits;
        bool number;
    };
    for (const Case& c :
         {Case{"123", true, true}, Case{"", false, false}, Case{"-12", false, true},
          Case{"12.", false, true}, Case{"1.25", false, true}, Case{".5", false, false},
          Case{"-.5", false, false}, Case{"1.2.3", false, false}, Case{"-", false, false},
          Case{"12a", false, false}, Case{" 1", false, false}}) {
        EXPECT_EQ(is_digits(c.text), c.digits) << c.text;
        EXPECT_EQ(is_number(c.text), c.number) << c.text;
    }
    EXPECT_EQ(int_power(2, 10), 1024);
    EXPECT_EQ(int_power(7, 0), 1);
    // A negative exponent gives 0 rather than a fraction.
    EXPECT_EQ(int_power(7, -1), 0);
    EXPECT_EQ(int_power(2, 32), 0);  // wraps in 32 bits
}

TEST(StringUtils, ParseHex) {
    struct Case {
        const char* text;
        uint32_t value;
    };
    for (const Case& c :
         {Case{"1a\r\n", 26u}, Case{"0x10", 16u}, Case{"zz", 0u}, Case{"", 0u},
          Case{"  \tFF;ext", 255u}, Case{"?X7", 7u}, Case{"123456789", 0x23456789u}}) {
        EXPECT_EQ(parse_hex(c.text), c.value) << c.text;
    }
}

namespace {

// Each table runs under "C" and again under a locale with a decimal comma;
// the answers must not change.
template <typename Check>
void in_both_locales(Check check) {
    {
        SCOPED_TRACE("C");
        check();
    }
    lumivex::test::CommaLocale comma;
    // The comma run always follows the C run. ASSERT returns from the helper when the locale is
    // missing, so that case fails rather than passing silently.
    ASSERT_TRUE(comma.ok()) << lumivex::test::kCommaLocale << " is missing";
    SCOPED_TRACE(lumivex::test::kCommaLocale);
    check();
}

std::string c_printf(const char* format, int precision, double value) {
    char buf[512];
    // The format takes the precision through "*" and then the value. The C library applies the
    // current locale, which is why references are taken only under "C".
    std::snprintf(buf, sizeof buf, format, precision, value);
    return buf;
}

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(Numbers, FormatFixedIsPrintfInTheCLocale) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {0.2, 2, "0.20"},
        {1.0 / 3, 2, "0.33"},
        {0.125, 2, "0.12"},  // a tie in binary: kept even, as printf does
        {0.375, 2, "0.38"},
        {0.005, 2, "0.01"},  // the double lies above 0.005
        {2.5, 0, "2"},
        {-1.5, 0, "-2"},
        {-0.0, 1, "-0.0"},
        {1.0, 1, "1.0"},
        {1023.9990234375, 1, "1024.0"},
        {6.9, 1, "6.9"},
        {static_cast<double>(0.15001f * 100.0f), 2, "15.00"},
        {1e21, 0, "1000000000000000000000"},
        {kNan, 2, "nan"},
        {kInf, 1, "inf"},
        {-kInf, 3, "-inf"},
        {0.1, 20, "0.10000000000000000555"},
    };
    // Compared with printf while the locale is still "C".
    for (const Case& c : cases) EXPECT_EQ(c_printf("%.*f", c.decimals, c.value), c.text) << c.text;
    in_both_locales([&] {
        for (const Case& c : cases) EXPECT_EQ(format_fixed(c.value, c.decimals), c.text);
        EXPECT_EQ(format_fixed(1.0, -3), "1");  // decimals outside 0..100 are clamped
        // The largest negative double with 2 decimals is the sign, 309 integer digits, the point
        // and 2 decimals: 313 characters.
        EXPECT_EQ(format_fixed(-1.7976931348623157e308, 2).size(), 313u);
    });
}

TEST(Numbers, FormatGeneralIsPrintfInTheCLocale) {
    struct Case {
        double value;
        int precision;
        const char* text;
    };
    const Case cases[] = {
        {static_cast<double>(0.07f), 6, "0.07"},
        {0.2, 6, "0.2"},
        {static_cast<double>(1.0f / 30.0f), 6, "0.0333333"},
        {static_cast<double>(0.06001f), 6, "0.06001"},
        {1e-5, 6, "1e-05"},
        {123456789.0, 6, "1.23457e+08"},
        {100.0, 6, "100"},
        {2.5, 0, "2"},
        {0.1 + 0.2, 17, "0.30000000000000004"},
        {kNan, 6, "nan"},
        {-kInf, 6, "-inf"},
    };
    // %g drops trailing zeros. It switches to exponent form when the exponent is below -4 or at
    // least the precision, as 1e-5 and 123456789 at precision 6 show.
    for (const Case& c : cases) EXPECT_EQ(c_printf("%.*g", c.precision, c.value), c.text) << c.text;
    in_both_locales([&] {
        for (const Case& c : cases) EXPECT_EQ(format_general(c.value, c.precision), c.text);
        // The one-argument form uses a default precision that still prints 0.35 as "0.35".
        EXPECT_EQ(format_general(0.35), "0.35");
    });
}

TEST(Numbers, FormatShortestReadsBackAndKeepsFloatsShort) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {static_cast<double>(0.07f), "0.07"},  // a transition's delay
        {static_cast<double>(0.2f), "0.2"},    // the settings' default delay
        {static_cast<double>(1.0f / 3.0f), "0.33333334"},
        {0.35, "0.35"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {16777217.0, "16777217"},  // no float holds it
        {1.0, "1"},
        {3600.0, "3600"},
        {1e21, "1e+21"},
        {1e-7, "1e-07"},
        {1e300, "1e+300"},
        {-0.0, "-0"},
        {kNan, "nan"},
        {kInf, "inf"},
    };
    in_both_locales([&] {
        for (const Case& c : cases) EXPECT_EQ(format_shortest(c.value), c.text) << c.text;
    });
    // Any double reads back exactly, or as the same float when it is one.
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // Random bit patterns include NaN and infinities, which have no round trip to check and
        // are skipped.
        if (!std::isfinite(d)) continue;
        const std::string text = format_shortest(d);
        // A double that is exactly a float is written short, as 0.07f gives "0.07", so only the
        // float reads back exactly. Every other double must read back unchanged.
        if (static_cast<double>(static_cast<float>(d)) == d)
            EXPECT_EQ(std::strtof(text.c_str(), nullptr), static_cast<float>(d)) << text;
        else
            EXPECT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
        // Shifting by 40 leaves 24 bits, which a float holds exactly. Dividing by 3 then gives
        // floats with long fractions.
        const auto f = static_cast<float>(random() >> 40) / 3.0f;
        EXPECT_EQ(std::strtof(format_shortest(static_cast<double>(f)).c_str(), nullptr), f);
    }
}

TEST(Numbers, ParseDoubleIsStrtodOverTheWholeText) {
    struct Case {
        std::string text;
        std::optional<double> value;
    };
    // The whole text must be consumed: a trailing space, a comma, a lone "e" or an embedded NUL
    // gives no value. Leading space, a plus sign, hex floats and infinity are accepted, and
    // overflow gives infinity.
    const Case cases[] = {
        {"0.25", 0.25},   {" 1.5", 1.5}, {"+2", 2.0},     {"-0.5e1", -5.0},
        {"0x1p-2", 0.25}, {"inf", kInf}, {"1e400", kInf}, {"12.", 12.0},
        {"", {}},         {" ", {}},     {"1.5x", {}},    {"1,5", {}},
        {".", {}},        {"1e", {}},    {"1.5 ", {}},    {std::string("1\0", 2), {}},
    };
    in_both_locales([&] {
        for (const Case& c : cases) EXPECT_EQ(parse_double(c.text), c.value) << c.text;
    });
}

TEST(Numbers, ParseDoublePrefixIsAtof) {
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {{"0.12", 0.12}, {"6.5e-2^3", 0.065}, {"0,07", 0.0},  {" .08", 0.08},
                          {"abc", 0.0},   {"", 0.0},           {"1e30", 1e30}, {"-3x", -3.0}};
    // atof reads the longest number at the start and gives 0 when there is none. "0,07" stops at
    // the comma, and parse_double_prefix must do the same even under the comma locale.
    for (const Case& c : cases) EXPECT_EQ(std::atof(c.text), c.value) << c.text;
    in_both_locales([&] {
        for (const Case& c : cases) EXPECT_EQ(parse_double_prefix(c.text), c.value) << c.text;
    });
}

TEST(Numbers, ScanFloatIsSscanfInTheCLocale) {
    // Where "%f" and strtof part ways ("0x", "infinit", "."), "%f" is kept.
    const char* const texts[] = {"0.35",    " .5",     "+0.5",    "1e",  "1ex", "0x",
                                 "0x1p-2",  "infinit", "inf",     ".",   "",    " ",
                                 "0.35abc", "1,5",     "-.5e-1z", "nan", "5.",  "0.123456789"};
    std::vector<std::optional<float>> in_c;
    for (const char* t : texts) {
        float f = 0;
        // A conversion sscanf cannot make becomes nullopt in the reference list.
        in_c.push_back(std::sscanf(t, "%f", &f) == 1 ? std::optional<float>(f) : std::nullopt);
    }
    EXPECT_EQ(in_c[0], 0.35f);
    // Entry 5 is "0x", which %f refuses.
    EXPECT_EQ(in_c[5], std::nullopt);
    // Entry 13 is "1,5", which %f reads as 1.
    EXPECT_EQ(in_c[13], 1.0f);
    in_both_locales([&] {
        for (size_t i = 0; i < std::size(texts); ++i) {
            const std::optional<float> got = scan_float(texts[i]);
            // NaN never compares equal, so the "nan" entry is checked with isnan on both sides.
            if (in_c[i] && std::isnan(*in_c[i]))
                EXPECT_TRUE(got && std::isnan(*got)) << texts[i];
            else
                EXPECT_EQ(got, in_c[i]) << texts[i];
        }
    });
}

TEST(Json, ReadsWhatNlohmannReadsWithTypedLookups) {
    in_both_locales([] {
        std::string error;
        auto doc = Json::parse(
            " {\"version\": 1, \"delay\": 0.25, \"big\": 18446744073709551615, \"neg\": -3,"
            " \"name\": \"\\u4f60\\ud83d\\ude00\\n\", \"on\": true, \"none\": null,"
            " \"list\": [1, \"x\", {}], \"version\": 2}\n",
            &error);
        ASSERT_TRUE(doc) << error;
        EXPECT_EQ(doc->int_or("version", 0), 2);  // a repeated member: the last one
        EXPECT_EQ(doc->number_or("delay", 0), 0.25);
        // The largest 64-bit unsigned value still reads as a double.
        EXPECT_EQ(doc->number_or("big", 0), 18446744073709551615.0);
        EXPECT_EQ(doc->int_or("big", 7), 7);  // no int holds it
        EXPECT_EQ(doc->int_or("neg", 0), -3);
        // The escaped surrogate pair combines into one character, and "\n" becomes a newline.
        EXPECT_EQ(doc->string_or("name", ""), "你😀\n");
        EXPECT_TRUE(doc->bool_or("on", false));
        // A member of another type gives the fallback, never an exception.
        EXPECT_EQ(doc->int_or("name", 5), 5);
        EXPECT_EQ(doc->string_or("delay", "s"), "s");
        // null is not a bool, so the fallback is returned.
        EXPECT_FALSE(doc->bool_or("none", false));
        EXPECT_EQ(doc->get("missing"), nullptr);
        const Json* list = doc->get("list");
        ASSERT_TRUE(list && list->is_array());
        ASSERT_EQ(list->items().size(), 3u);
        EXPECT_TRUE(list->items()[2].is_object());
        // get on an array finds nothing rather than failing.
        EXPECT_EQ(list->get("x"), nullptr);
    });
}

TEST(Json, RefusesWhatIsNotJsonAndSaysWhere) {
    // Exactly kMaxDepth nested arrays are accepted. The last case adds one more level and must be
    // refused.
    std::string deep(Json::kMaxDepth, '[');
    deep += std::string(Json::kMaxDepth, ']');
    std::string error;
    EXPECT_TRUE(Json::parse(deep, &error)) << error;
    struct Case {
        std::string text;
        const char* says;
    };
    // The first text is 26 bytes and ends inside an array, so the error points just past its end,
    // at column 27. "[0,25]" must stay two numbers even under the comma locale.
    const Case cases[] = {
        {"{\"version\": 1, \"frames\": [", "line 1, column 27"},
        {"{\"a\": 1} x", "column 10: syntax error"},
        {"[0,25]", ""},  // fine: two numbers
        {"{\"a\": 1e400}", "number overflow parsing '1e400' at byte 11"},
        {"\"\xff\"", "ill-formed UTF-8"},
        {"[\"a\tb\"]", "control character"},
        {"[1,]", "column 4"},
        {"", "column 1: syntax error"},
        {"[" + deep + "]", "nesting deeper than 64 levels"},
    };
    in_both_locales([&] {
        for (const Case& c : cases) {
            error.clear();
            auto doc = Json::parse(c.text, &error);
            // An empty expected message marks a text that must parse.
            if (*c.says == '\0') {
                EXPECT_TRUE(doc) << c.text << ": " << error;
                continue;
            }
            EXPECT_FALSE(doc) << c.text;
            EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
        }
    });
}

TEST(Json, WritesShortNumbersAndKeepsTheOrder) {
    Json root = Json::object();
    root.set("version", Json::number(1));
    root.set("delay", Json::number(static_cast<double>(0.07f)));
    root.set("exact", Json::number(0.1 + 0.2));
    root.set("nan", Json::number(std::numeric_limits<double>::quiet_NaN()));
    root.set("huge", Json::number(1e300));
    Json& list = root.set("list", Json::array());
    list.push(Json::string("a\"b\\c\x01/你"));
    list.push(Json::boolean(false));
    list.push(Json());
    root.set("empty", Json::object());
    root.set("version", Json::number(2));  // replaces in place
    in_both_locales([&] {
        // The compact form has no whitespace and keeps insertion order. NaN is written as 0.
        // Quotes, backslashes and control characters are escaped, while "/" and non-ASCII text are
        // written as they are.
        EXPECT_EQ(root.dump(0),
                  "{\"version\":2,\"delay\":0.07,\"exact\":0.30000000000000004,\"nan\":0,"
                  "\"huge\":1e+300,\"list\":[\"a\\\"b\\\\c\\u0001/你\",false,null],\"empty\":{}}");
        // dump() with no argument ends the text with a newline.
        EXPECT_EQ(Json::array().dump(), "[]\n");
        // An indent of 2 puts each member on its own line, two spaces deeper per level, with a
        // space after each colon.
        EXPECT_EQ(root.dump(2)->substr(0, 34), "{\n  \"version\": 2,\n  \"delay\": 0.07,");
        // What it writes reads back to the same text.
        std::string error;
        // dump returns an optional, which is empty for text that is not UTF-8, as the final check
        // shows.
        auto again = Json::parse(*root.dump(), &error);
        ASSERT_TRUE(again) << error;
        EXPECT_EQ(again->dump(), root.dump());
    });
    // A text that is not UTF-8 cannot be written.
    EXPECT_FALSE(Json::string("\xc0\xaf").dump());
}
