#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/text.hpp"

using namespace lumivex::support;

TEST(Iconv, GbkRoundTripAndBufferRule) {
    const std::string utf8 = "动态图 gif";
    auto gbk = utf8_to_gbk(utf8);
    ASSERT_TRUE(gbk);
    EXPECT_EQ(*gbk, "\xb6\xaf\xcc\xac\xcd\xbc gif");
    EXPECT_LE(gbk->size() + 1, 2 * utf8.size() + 1);
    EXPECT_EQ(gbk_to_utf8(*gbk), utf8);
    auto ucs = gbk_to_ucs2le(*gbk);
    ASSERT_TRUE(ucs);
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
    EXPECT_GE(iconvStr("utf-8", "gbk", "abc", 3, out, sizeof out, &written), 0);
    EXPECT_EQ(written, 3u);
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
    EXPECT_EQ(truncate_gbk("ab我的", 3), "ab");  // never half a character
    EXPECT_EQ(truncate_gbk("ab我的", 4), "ab我");
    EXPECT_EQ(truncate_gbk("abc", 10), "abc");
}

TEST(StringUtils, Trim) {
    std::string s = "  ab \r\n";
    EXPECT_EQ(trim(s), "ab");
    trim_right(s);
    EXPECT_EQ(s, "  ab");
    EXPECT_EQ(trim("\v x \f"), "\v x \f");  // VT and FF are not whitespace
    EXPECT_EQ(trim(" \t\r\n"), "");
}

TEST(StringUtils, PrefixSuffixAndSearch) {
    EXPECT_TRUE(starts_with_nocase("content-length: 12", "Content-Length: "));
    EXPECT_FALSE(starts_with_nocase("Content", "Content-Length: "));
    EXPECT_FALSE(starts_with_nocase("abc", ""));
    EXPECT_TRUE(starts_with_nocase("", ""));
    EXPECT_TRUE(ends_with_nocase("movie.MP4", ".mp4"));
    EXPECT_FALSE(ends_with("movie.MP4", ".mp4"));
    EXPECT_FALSE(ends_with("abc", ""));
    EXPECT_TRUE(ends_with("", ""));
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
