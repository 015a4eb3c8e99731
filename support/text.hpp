// Text encoding (GBK, UTF-8, UCS-2LE through iconv) and the small string
// utilities the whole program shares. Texts inside the program are UTF-8, the
// native code page here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumivex::support {

// Converts in_len bytes from one encoding to another with "//IGNORE", so
// characters the target cannot hold are dropped. out has room for out_size
// bytes; out_written receives the bytes produced in every case; on success a
// zero byte follows them (size out one byte larger than the longest output).
// Returns -1 on failure (including a converter that cannot be opened), else the
// count of characters converted irreversibly.
long iconvStr(const char* from_code, const char* to_code, const char* in, size_t in_len, char* out,
              size_t out_size, size_t* out_written);

// Wrappers with the buffer-size rule of their direction; nullopt on failure.
std::optional<std::string> utf8_to_gbk(std::string_view text);
std::optional<std::string> gbk_to_utf8(std::string_view text);
std::optional<std::string> gbk_to_ucs2le(std::string_view text);

// The one place where a text of the program becomes a file name for ImageMagick
// or FFmpeg (they take UTF-8). The native code page is UTF-8 here, so this
// passes the bytes through.
std::string native_to_utf8(std::string_view text);

// Length as the program's byte limits count it: what the text occupies in GBK
// (an ASCII byte 1, any other character 2; a stray invalid byte 1).
size_t gbk_byte_length(std::string_view utf8);
// The longest prefix whose gbk_byte_length is at most max_bytes, never cutting
// a character in half.
std::string_view truncate_gbk(std::string_view utf8, size_t max_bytes);

// Whitespace is exactly TAB, LF, CR and space.
bool is_space(char c);
void trim_right(std::string& s);
std::string_view trim_right(std::string_view s);
std::string_view trim(std::string_view s);

bool starts_with(std::string_view s, std::string_view prefix);
// An empty prefix (suffix) matches only an empty text.
bool starts_with_nocase(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
bool ends_with_nocase(std::string_view s, std::string_view suffix);
bool equals_nocase(std::string_view a, std::string_view b);
// Position of the first case-insensitive match (ASCII letters); an empty needle
// matches at 0; npos when absent.
size_t find_nocase(std::string_view s, std::string_view needle);

// Tokenizer: split_next returns the text up to the next delimiter text and
// moves past it; when none is left it returns the rest and the cursor ends.
struct SplitCursor {
    explicit SplitCursor(std::string_view text) : rest(text) {}
    std::string_view rest;
    bool done = false;
};
std::optional<std::string_view> split_next(SplitCursor& cursor, std::string_view delimiter);
// The same with a set of single delimiter bytes.
std::optional<std::string_view> split_any(SplitCursor& cursor, std::string_view delimiters);

// One or more decimal digits and nothing else.
bool is_digits(std::string_view s);
// Optional '-', a digit, then digits with at most one decimal point ("12." is a
// number; ".5", "-.5" and "1.2.3" are not).
bool is_number(std::string_view s);
// a to the n-th power in 32-bit arithmetic; 1 for n == 0, 0 for n < 0.
int32_t int_power(int32_t a, int n);
// Optional "0x" (the second byte decides), spaces and tabs, then hex digits up to
// the first other byte; wraps in 32 bits; 0 when there are none.
uint32_t parse_hex(std::string_view s);

// Numbers as the "C" locale writes and reads them, whatever locale the program
// runs under (the window runs under the user's, where printf may write 0,5):
// every number in a file, a setting, a reply, an address or a text the
// program shows goes through these.
//
// printf "%.*f" (decimals 0 to 100).
std::string format_fixed(double value, int decimals);
// printf "%.*g" (precision 0 to 100; 0 counts as 1).
std::string format_general(double value, int precision = 6);
// The shortest text that reads back as `value`. A value that is a float
// widened is written as the float's shortest text: the program's delays are
// floats, and 0.07f is "0.07" rather than "0.07000000029802322".
std::string format_shortest(double value);
// strtod over the whole text (leading spaces, a sign, hex, inf and nan as
// strtod takes them); nullopt when there is no number or anything follows it.
std::optional<double> parse_double(std::string_view text);
// atof: the number at the start of the text, 0 when there is none.
double parse_double_prefix(std::string_view text);
// sscanf "%f": the float at the start of the text (after spaces), nullopt
// when "%f" matches nothing.
std::optional<float> scan_float(std::string_view text);

}  // namespace lumivex::support
