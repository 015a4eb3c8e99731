// A small blocking HTTP/1.x client: GET or POST, Content-Length, chunked
// bodies, 100 Continue, 301/302 redirects, and a pool of idle keep-alive
// connections keyed by host and port. No TLS: "https:" addresses are requested
// in plain HTTP on port 80. Failures come back in the response, never as a
// message to the user.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace lumivex::net {

constexpr size_t HTTP_BUFFER_SIZE = 8192;
constexpr size_t HTTP_BODY_LIMIT = 10485760;  // 10 MiB
constexpr int HTTP_REDIRECT_LIMIT = 8;

struct ParsedUrl {
    std::string host;
    std::string path;  // from the first '/' after the host, query included
    int port = 80;
};
bool parse_url(const std::string& url, ParsedUrl* out);

struct HttpResponse {
    bool ok = false;
    std::string head;  // status line and header lines, once received
    std::string body;
    int error_kind = 0;  // 1: address, connection or send; 2: HTTP-level
    std::string error_text;
};

// Creates the connection pool (a second call keeps it).
void socket_pool_init();
// A connected socket with 10 s send and receive timeouts, or -1 and the reason.
int connect_to(const std::string& host, int port, std::string* error);

// The request head http_get sends.
std::string request_head(const ParsedUrl& url, bool keep_alive, const std::string& cookie,
                         const std::string& referer, const std::string* post_body);

// Where a response's bytes come from: a connected socket, or bytes in memory.
// read() returns how many it stored, 0 at the end, or <0 on an error (errno).
class ByteReader {
  public:
    virtual ~ByteReader() = default;
    virtual ssize_t read(char* buf, size_t size) = 0;
};

enum class ResponseEnd { Done, Failed, Redirect };
struct ResponseRead {
    ResponseEnd end = ResponseEnd::Failed;
    HttpResponse response;  // Done: ok with the body; Failed: the reason
    std::string location;   // Redirect: the next address, resolved against `url`
    bool reusable = false;  // Done, and the kept connection may serve another request
};
// Reads the response to one request for `url`: the head (past any "100
// Continue"), then the body of a 200 or the Location of a 301/302.
ResponseRead read_response(ByteReader& in, const std::string& url, bool keep_alive);

// `post_body` null: GET. keep_alive: a pooled connection and HTTP/1.1, else a
// fresh one and HTTP/1.0. depth is 0 for a caller.
HttpResponse http_get(const std::string& url, const std::string& cookie = "",
                      const std::string& referer = "", bool keep_alive = true, int depth = 0,
                      const std::string* post_body = nullptr);

// Letters, digits, '-', '.', '_' kept; space as '+'; everything else %XX.
std::string url_encode(std::string_view bytes);

void set_user_agent(const std::string& agent);
std::string user_agent();

// The product's own domain: when a host under it cannot be resolved, the
// fallback address (an IPv4 text) is used instead. Both come from the service
// address; an empty fallback means none.
void set_product_domain(const std::string& suffix, const std::string& fallback_address);

}  // namespace lumivex::net
