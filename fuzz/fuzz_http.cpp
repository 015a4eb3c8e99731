// Server bytes through the HTTP client's response reader (head, 100 Continue,
// length, chunked and unsized bodies, redirects) and the address parser, fed
// from memory in pieces of varying size as a socket delivers them.
//
// Input: one byte of piece size, one byte of flags, the request address up to
// the first '\n', then the server's bytes.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "net/http.hpp"
#include "support/text.hpp"

namespace {

using namespace lumivex::net;

class MemoryReader final : public ByteReader {
  public:
    MemoryReader(std::string_view bytes, size_t piece, bool reset_at_end)
        : bytes_(bytes), piece_(piece), reset_at_end_(reset_at_end) {}
    ssize_t read(char* buf, size_t size) override {
        // recv() answers 0 for a zero-length read, which reads as the end.
        if (size == 0) __builtin_trap();
        if (bytes_.empty()) {
            if (!reset_at_end_) return 0;
            errno = ECONNRESET;
            return -1;
        }
        size_t n = size < piece_ ? size : piece_;
        if (n > bytes_.size()) n = bytes_.size();
        std::memcpy(buf, bytes_.data(), n);
        bytes_.remove_prefix(n);
        return static_cast<ssize_t>(n);
    }

  private:
    std::string_view bytes_;
    size_t piece_;
    bool reset_at_end_;
};

void check_url(const std::string& url) {
    ParsedUrl u;
    if (!parse_url(url, &u)) return;
    if (u.path.empty() || u.path[0] != '/') __builtin_trap();
    request_head(u, true, "", "", nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // Pieces of 1..64 bytes, or whatever the reader asks for.
    const size_t piece = data[0] < 192 ? (data[0] & 63u) + 1 : static_cast<size_t>(-1);
    const bool keep_alive = (data[1] & 1) != 0;
    const bool reset_at_end = (data[1] & 2) != 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const size_t eol = rest.find('\n');
    if (eol == std::string_view::npos) return 0;
    const std::string url(rest.substr(0, eol));
    rest.remove_prefix(eol + 1);

    check_url(url);
    MemoryReader in(rest, piece, reset_at_end);
    ResponseRead got = read_response(in, url, keep_alive);
    const HttpResponse& r = got.response;
    switch (got.end) {
        case ResponseEnd::Done:
            if (!r.ok || r.error_kind != 0 || r.body.size() > HTTP_BODY_LIMIT) __builtin_trap();
            if (!lumivex::support::starts_with_nocase(r.head, "HTTP/1.1 200") &&
                !lumivex::support::starts_with_nocase(r.head, "HTTP/1.0 200"))
                __builtin_trap();
            if (got.reusable && !keep_alive) __builtin_trap();
            break;
        case ResponseEnd::Redirect:
            if (r.ok || got.location.empty() || got.location.size() > 511) __builtin_trap();
            // Where http_get goes next.
            check_url(got.location);
            break;
        case ResponseEnd::Failed:
            if (r.ok || r.error_kind != 2 || r.error_text.empty()) __builtin_trap();
            break;
    }
    url_encode(r.body);
    return 0;
}
