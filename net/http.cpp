/*
 * Implements a small blocking HTTP/1.x client over IPv4 sockets. parse_url splits a URL,
 * connect_to resolves the host and connects with a bounded wait, request_head builds the request,
 * and http_get sends it and hands the socket to read_response. read_response, through Exchange,
 * reads the head into a fixed buffer, skips an interim 100 Continue, reads a 200 body by chunked
 * coding, Content-Length or connection end, and reports redirects and other statuses. Keep-alive
 * sockets are parked in a process-wide pool keyed by "host:port" once socket_pool_init has run;
 * before that every request connects afresh. The user agent and the domain fallback are shared
 * settings, each guarded by its own mutex.
 */
#include "net/http.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "support/containers.hpp"
#include "support/text.hpp"

namespace lumivex::net {

namespace {

// Guards g_agent; user_agent copies it under this lock, so request_head never reads a value that
// set_user_agent is halfway through writing.
std::mutex g_agent_mutex;
std::string g_agent =
    "Mozilla/5.0 (Windows NT 6.1) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/92.0.4515.131 Safari/537.36";
// Guards the suffix and the fallback address together, so connect_to always reads a matching pair.
std::mutex g_domain_mutex;
// Hosts ending in this suffix, compared without case, are sent to g_fallback_address when name
// resolution fails; an empty suffix turns the fallback off.
std::string g_domain_suffix;
std::string g_fallback_address;

// The pool: "host:port" -> idle sockets. Keys live in `keys` for good.
struct Pool {
    std::mutex mutex;
    // A deque keeps each string in place as more keys are pushed, so the const char* keys stored
    // in map stay valid; keys are never removed.
    std::deque<std::string> keys;
    // Each list holds idle connected descriptors for one "host:port"; pool_take removes one, and
    // pool_give adds one back.
    support::HashMap<const char*, std::unique_ptr<support::LinkedList<int>>> map;
};
// Held only while reading or creating g_pool. The Pool is never freed, so the pointer stays usable
// after the lock is released.
std::mutex g_pool_init_mutex;
Pool* g_pool = nullptr;

Pool* pool() {
    std::lock_guard<std::mutex> lock(g_pool_init_mutex);
    return g_pool;
}

// The attribute lets the compiler check the arguments against the format string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // vsnprintf truncates to this buffer, so every formatted message is cut at 1023 characters.
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

void close_socket(int fd) {
    if (fd >= 0) ::close(fd);
}

// Returns an idle pooled socket for the key or a new connection. On a miss it registers the key
// with an empty list first, so that pool_give can later park this socket; pool_give closes sockets
// for keys it has never seen. The connect runs outside the lock, so a slow connect does not hold
// up other threads.
int pool_take(const std::string& host, int port, std::string* error) {
    Pool* p = pool();
    // Without the pool every request opens a connection of its own.
    if (!p) return connect_to(host, port, error);
    const std::string key = host + ":" + std::to_string(port);
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        auto* list = p->map.get(key.c_str());
        // A parked socket may since have been closed by the server; http_get's retry on a fresh
        // connection covers the send or read failure that follows.
        if (list && !(*list)->empty()) return (*list)->pop_back();
        if (!list) {
            p->keys.push_back(key);
            p->map.put(p->keys.back().c_str(), std::make_unique<support::LinkedList<int>>());
        }
    }
    return connect_to(host, port, error);
}

// Always consumes fd: it is parked when the pool exists and the key was registered, and closed
// otherwise.
void pool_give(const std::string& host, int port, int fd) {
    Pool* p = pool();
    const std::string key = host + ":" + std::to_string(port);
    if (p) {
        std::lock_guard<std::mutex> lock(p->mutex);
        if (auto* list = p->map.get(key.c_str())) {
            (*list)->append(fd);
            return;
        }
    }
    close_socket(fd);
}

// Loops until every byte is sent. EINTR restarts the send; any other error or a zero return fails,
// including the send timeout set by connect_to. MSG_NOSIGNAL makes a closed peer produce an error
// return instead of SIGPIPE.
bool send_all(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Restarts only on EINTR. 0 means the peer closed, and a negative count covers errors and the
// receive timeout set by connect_to; callers treat both as the end of input.
ssize_t recv_some(int fd, char* buf, size_t size) {
    for (;;) {
        ssize_t n = ::recv(fd, buf, size, 0);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

struct Head {
    // -1 means no Content-Length header was seen, which read_body uses to choose the reader that
    // reads until the connection ends.
    long content_length = -1;
    bool chunked = false;
    std::string location;
    std::string connection;
    std::string content_encoding;
    std::string content_type;
    std::string charset;
};

// Caps stored header values, e.g. 511 characters for Location and 15 for Connection.
std::string cut(std::string_view s, size_t max) {
    return std::string(s.substr(0, max));
}

std::string resolve_location(const std::string& url, std::string_view value) {
    if (support::starts_with_nocase(value, "http:") || support::starts_with_nocase(value, "https:"))
        return std::string(value);
    if (!value.empty() && value.front() == '/') {
        size_t slash = url.size() > 8 ? url.find('/', 8) : std::string::npos;
        return (slash == std::string::npos ? url : url.substr(0, slash)) + std::string(value);
    }
    size_t last = url.rfind('/');
    if (last == std::string::npos || last < 8) return url + "/" + std::string(value);
    return url.substr(0, last + 1) + std::string(value);
}

// Header names are matched without case and must be followed by exactly one space; other header
// lines are ignored. Transfer-Encoding must read exactly "chunked". For "Content-Type: text/html;
// charset=utf-8", content_type is "text/html" and charset is "utf-8".
Head parse_head(const std::string& url, std::string_view head) {
    Head h;
    support::SplitCursor cur(head);
    while (auto line = support::split_next(cur, "\r\n")) {
        std::string_view l = *line;
        if (support::starts_with_nocase(l, "Content-Length: ")) {
            // atol yields 0 for a value that is not a number.
            h.content_length = std::atol(std::string(l.substr(16)).c_str());
        } else if (support::equals_nocase(l, "Transfer-Encoding: chunked")) {
            h.chunked = true;
        } else if (support::starts_with_nocase(l, "Location: ")) {
            h.location = cut(resolve_location(url, l.substr(10)), 511);
        } else if (support::starts_with_nocase(l, "Connection: ")) {
            h.connection = cut(l.substr(12), 15);
        } else if (support::starts_with_nocase(l, "Content-Encoding: ")) {
            h.content_encoding = cut(l.substr(18), 31);
        } else if (support::starts_with_nocase(l, "Content-Type: ")) {
            std::string_view v = l.substr(14);
            size_t semi = v.find(';');
            h.content_type = cut(v.substr(0, semi), 127);
            if (semi != std::string_view::npos) {
                std::string_view rest = v.substr(semi + 1);
                size_t at = support::find_nocase(rest, "charset=");
                if (at != std::string_view::npos) h.charset = cut(rest.substr(at + 8), 15);
            }
        }
    }
    return h;
}

// Owns a connected socket until the pool takes it back.
class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { close_socket(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    // Hands the descriptor over and leaves -1, so the destructor closes nothing; every other
    // return from http_get closes the socket.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// Lets read_response work on any ByteReader; here each read is a single recv_some on the socket.
class SocketReader final : public ByteReader {
  public:
    explicit SocketReader(int fd) : fd_(fd) {}
    ssize_t read(char* buf, size_t size) override { return recv_some(fd_, buf, size); }

  private:
    int fd_;
};

// One response's reader and its receive buffer.
class Exchange {
  public:
    // buf_ holds received bytes not yet consumed, with len_ as their count. keep_alive_ decides
    // the wording of failure messages and whether the end of the connection may end a body.
    Exchange(ByteReader& in, bool keep_alive) : in_(in), keep_alive_(keep_alive) {}

    // Reads until the buffer holds "\r\n\r\n"; returns the head's length
    // (with the blank line), or 0 and the failure.
    size_t read_head(HttpResponse* r) {
        for (;;) {
            size_t end = std::string_view(buf_, len_).find("\r\n\r\n");
            // The returned length includes the blank line; any bytes after it stay in the buffer
            // for the body readers.
            if (end != std::string_view::npos) return end + 4;
            // A full buffer that still has no blank line means the head is longer than
            // HTTP_BUFFER_SIZE.
            if (len_ >= HTTP_BUFFER_SIZE) {
                fail(r, 2, "读取 HTTP_BUFFER_SIZE 字节, 还没有读取完整个 HTTP Head.");
                return 0;
            }
            ssize_t n = in_.read(buf_ + len_, HTTP_BUFFER_SIZE - len_);
            if (n <= 0) {
                incomplete(r, -1, static_cast<long>(len_), false, false, n);
                return 0;
            }
            len_ += static_cast<size_t>(n);
        }
    }
    // count must not exceed len_. The remaining bytes move to the front, so later reads always
    // append at buf_ + len_.
    void drop_front(size_t count) {
        std::memmove(buf_, buf_ + count, len_ - count);
        len_ -= count;
    }
    std::string_view data() const { return std::string_view(buf_, len_); }

    // The body of a 200 response.
    bool read_body(const Head& h, HttpResponse* r) {
        // Checks run in this order: any content encoding is refused, then a declared length over
        // the limit is refused before anything is allocated. Chunked coding takes precedence over
        // a Content-Length when both are present.
        if (!h.content_encoding.empty())
            return fail(
                r, 2, format("暂不支持处理 header.contentEncoding:%s", h.content_encoding.c_str()));
        if (h.content_length > static_cast<long>(HTTP_BODY_LIMIT))
            return fail(r, 2,
                        format("header.contentLength: %lu, 大于10M",
                               static_cast<unsigned long>(h.content_length)));
        if (h.chunked) return read_chunked(h, r);
        if (h.content_length >= 0) return read_known(h, r);
        return read_unknown(h, r);
    }

  private:
    // Always returns false, so callers can return its result directly. Kind 2 marks failures after
    // a connection was made; http_get uses 1 for URL, connect and send failures.
    bool fail(HttpResponse* r, int kind, std::string text) {
        r->ok = false;
        r->error_kind = kind;
        r->error_text = std::move(text);
        return false;
    }
    // On a kept connection the message gives the sizes and the chunk flags; on a closing one it
    // gives the declared size, the bytes received, the last read's return and errno.
    bool incomplete(HttpResponse* r, long declared, long total, bool chunked, bool chunk_done,
                    ssize_t last) {
        if (keep_alive_) {
            if (declared >= 0)
                return fail(r, 2,
                            format("(fileSize:%lu, readTotal:%ld), (header.isChunked:%d, "
                                   "isChunkReceiveCompleted:%d)",
                                   static_cast<unsigned long>(declared), total, chunked ? 1 : 0,
                                   chunk_done ? 1 : 0));
            return fail(r, 2,
                        format("(fileSize:未定义, readTotal:%ld), (header.isChunked:%d, "
                               "isChunkReceiveCompleted:%d)",
                               total, chunked ? 1 : 0, chunk_done ? 1 : 0));
        }
        return fail(r, 2,
                    format("文件大小:%ld, 实际接收到的文件大小:%ld, ret:%d, errno:%d", declared,
                           total, static_cast<int>(last), errno));
    }

    // With Content-Length 1000 and 300 bytes already buffered, the 300 are copied and the
    // remaining 700 are read straight into the body. Holding more bytes than declared fails the
    // read.
    bool read_known(const Head& h, HttpResponse* r) {
        const auto want = static_cast<size_t>(h.content_length);
        if (len_ > want)
            return fail(r, 2,
                        format("读取的数据大小:%zu, http header 返回的 Content-Length:%ld", len_,
                               h.content_length));
        // Received straight into the body's own allocation.
        r->body.resize(want);
        std::memcpy(r->body.data(), buf_, len_);
        size_t total = len_;
        len_ = 0;
        while (total < want) {
            ssize_t n = in_.read(r->body.data() + total, want - total);
            if (n <= 0) {
                // Cleared so that a partial body is never returned with the failure.
                r->body.clear();
                return incomplete(r, h.content_length, static_cast<long>(total), false, false, n);
            }
            total += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads until the connection ends or a read fails, checking the limit before each read.
    bool read_unknown(const Head& h, HttpResponse* r) {
        std::string body(buf_, len_);
        len_ = 0;
        ssize_t n;
        for (;;) {
            if (body.size() > HTTP_BODY_LIMIT)
                return fail(r, 2,
                            format("header.contentLength: %ld, readTotal:%zu > 10M",
                                   h.content_length, body.size()));
            n = in_.read(buf_, HTTP_BUFFER_SIZE);
            if (n <= 0) break;
            body.append(buf_, static_cast<size_t>(n));
        }
        // Without a declared length only the end of the connection ends the
        // body: fine on a closing connection, never complete on a kept one.
        if (keep_alive_ || body.empty())
            return incomplete(r, -1, static_cast<long>(body.size()), false, false, n);
        r->body = std::move(body);
        return true;
    }

    // Makes sure the buffer holds "\r\n" (a chunk-size line); false at the end
    // of the connection.
    bool fill_line(HttpResponse* r, const Head& h, long stored) {
        while (std::string_view(buf_, len_).find("\r\n") == std::string_view::npos) {
            if (len_ >= HTTP_BUFFER_SIZE) {
                fail(r, 2, "读取完 HTTP_BUFFER_SIZE 长度, 也没有找到 chunk 最后一个结束符");
                return false;
            }
            ssize_t n = in_.read(buf_ + len_, HTTP_BUFFER_SIZE - len_);
            if (n <= 0) {
                if (keep_alive_)
                    incomplete(r, h.content_length, stored, true, false, n);
                else
                    fail(r, 2,
                         format("读取失败3: body大小:%ld, 实际接收到的body大小:%ld, ret:%d, "
                                "errno:%d",
                                h.content_length, stored, static_cast<int>(n), errno));
                return false;
            }
            len_ += static_cast<size_t>(n);
        }
        return true;
    }

    // Each chunk is kept as its own string and joined at the end. declared adds each announced
    // size before the chunk is read, and stored adds it after the chunk has been fully received.
    // For "5\r\nhello\r\n0\r\n\r\n" the body is "hello".
    bool read_chunked(const Head& h, HttpResponse* r) {
        support::PtrArray<std::string> chunks(32, 16);
        long stored = 0, declared = 0;
        for (;;) {
            if (!fill_line(r, h, stored)) return false;
            size_t eol = std::string_view(buf_, len_).find("\r\n");
            // Converts the hex size line into a chunk size; a negative result is refused just
            // below.
            const auto size = static_cast<int32_t>(support::parse_hex(std::string_view(buf_, eol)));
            drop_front(eol + 2);
            if (size < 0) return fail(r, 2, format("不正常: 这里就有问题了, chunksize:%d", size));
            if (size == 0) {
                // The last chunk: read up to the final CRLF (after any trailer).
                while (std::string_view(buf_, len_).find("\r\n") == std::string_view::npos ||
                       !support::ends_with(std::string_view(buf_, len_), "\r\n")) {
                    if (len_ >= HTTP_BUFFER_SIZE)
                        return fail(
                            r, 2, "读取完 HTTP_BUFFER_SIZE 长度, 也没有找到 chunk 最后一个结束符");
                    ssize_t n = in_.read(buf_ + len_, HTTP_BUFFER_SIZE - len_);
                    if (n <= 0)
                        return fail(
                            r, 2,
                            format("读取chunk最后的结束符时出错: syCount:%zu, bufferSize:%zu, "
                                   "ret:%d, errno:%d",
                                   len_, HTTP_BUFFER_SIZE, static_cast<int>(n), errno));
                    len_ += static_cast<size_t>(n);
                }
                // Any bytes after the final CRLF are discarded.
                len_ = 0;
                break;
            }
            declared += size;
            // The limit is checked on announced sizes before the chunk's storage is allocated.
            if (declared > static_cast<long>(HTTP_BODY_LIMIT))
                return fail(r, 2,
                            format("header.contentLength: %ld, readTotal:%ld > 10M",
                                   h.content_length, declared));
            std::string chunk(static_cast<size_t>(size), '\0');
            // Buffered bytes go first, then the rest of the chunk is read straight into the chunk,
            // at most HTTP_BUFFER_SIZE bytes per read.
            size_t have = std::min(len_, chunk.size());
            std::memcpy(chunk.data(), buf_, have);
            drop_front(have);
            while (have < chunk.size()) {
                const size_t want = std::min(chunk.size() - have, HTTP_BUFFER_SIZE);
                ssize_t n = in_.read(chunk.data() + have, want);
                if (n <= 0) return incomplete(r, h.content_length, stored, true, false, n);
                have += static_cast<size_t>(n);
            }
            stored += size;
            chunks.push(std::move(chunk));
            // The CRLF after the chunk data.
            while (len_ < 2) {
                ssize_t n = in_.read(buf_ + len_, HTTP_BUFFER_SIZE - len_);
                if (n <= 0) return incomplete(r, h.content_length, stored, true, false, n);
                len_ += static_cast<size_t>(n);
            }
            drop_front(2);
        }
        if (stored != declared) return incomplete(r, h.content_length, stored, true, true, 0);
        r->body.reserve(static_cast<size_t>(stored));
        for (const std::string& c : chunks) r->body += c;
        return true;
    }

    ByteReader& in_;
    bool keep_alive_;
    char buf_[HTTP_BUFFER_SIZE + 1];
    size_t len_ = 0;
};

}  // namespace

bool parse_url(const std::string& url, ParsedUrl* out) {
    if (!support::starts_with_nocase(url, "http") && !support::starts_with(url, "//")) return false;
    size_t first = url.find('/');
    if (first == std::string::npos || first + 2 > url.size()) return false;
    const size_t host_start = first + 2;
    size_t path_start = url.find('/', host_start);
    if (path_start == std::string::npos) return parse_url(url + "/", out);
    std::string host = url.substr(host_start, path_start - host_start);
    out->path = url.substr(path_start);
    size_t colon = host.find(':');
    if (colon != std::string::npos) {
        out->port = std::atoi(host.c_str() + colon + 1);
        host.resize(colon);
    } else {
        out->port = support::starts_with(url, "https:") ? 443 : 80;
    }
    out->host = host;
    return true;
}

// Creates the pool on the first call; later calls do nothing. Until this runs, pool_take connects
// afresh and pool_give closes the socket.
void socket_pool_init() {
    std::lock_guard<std::mutex> lock(g_pool_init_mutex);
    // Lives until the process ends, with the sockets parked in it.
    if (!g_pool) g_pool = std::make_unique<Pool>().release();
}

void set_user_agent(const std::string& agent) {
    std::lock_guard<std::mutex> lock(g_agent_mutex);
    // Stored agents are cut to 255 characters.
    g_agent = agent.substr(0, 255);
}

std::string user_agent() {
    std::lock_guard<std::mutex> lock(g_agent_mutex);
    return g_agent;
}

void set_product_domain(const std::string& suffix, const std::string& fallback_address) {
    std::lock_guard<std::mutex> lock(g_domain_mutex);
    g_domain_suffix = suffix;
    g_fallback_address = fallback_address;
}

// IPv4 only, using the first address getaddrinfo returns. When resolution fails, hosts under the
// configured suffix use the fallback address. The connect is non-blocking with a 10-second poll;
// the socket is then set back to blocking with 10-second send and receive timeouts. If
// non-blocking mode cannot be set, error receives a notice but a blocking connect is still
// attempted, so a valid fd may come back with error set.
int connect_to(const std::string& host, int port, std::string* error) {
    if (host.empty()) {
        *error = "域名 = null";
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
        addr.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        ::freeaddrinfo(found);
    } else {
        std::string suffix, fallback;
        {
            std::lock_guard<std::mutex> lock(g_domain_mutex);
            suffix = g_domain_suffix;
            fallback = g_fallback_address;
        }
        const bool ours = !suffix.empty() && support::ends_with_nocase(host, suffix);
        if (!ours || fallback.empty() ||
            ::inet_pton(AF_INET, fallback.c_str(), &addr.sin_addr) != 1) {
            *error = "无法解析域名: " + host;
            return -1;
        }
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        *error = "INVALID_SOCKET";
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL, 0);
    const bool nonblocking = flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
    if (!nonblocking)
        *error = format("开启非阻塞方式连接失败，错误代码：%d，继续使用阻塞方式进行连接。", errno);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (nonblocking) {
        if (rc != 0 && errno != EINPROGRESS) {
            close_socket(fd);
            *error = format("使用非阻塞方式连接发生错误，错误码:%d", errno);
            return -1;
        }
        if (rc != 0) {
            pollfd p{fd, POLLOUT, 0};
            // Waits up to 10000 ms for the socket to become writable, which signals the end of the
            // connect.
            int ready = ::poll(&p, 1, 10000);
            if (ready == 0) {
                close_socket(fd);
                *error = "使用非阻塞方式连接超时。";
                return -1;
            }
            int so_error = 0;
            socklen_t len = sizeof so_error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
            if (ready < 0 || so_error != 0) {
                close_socket(fd);
                *error =
                    format("使用非阻塞方式连接发生错误，错误码:%d", ready < 0 ? ready : so_error);
                return -1;
            }
        }
        // Restores the original flags so later sends and receives block, bounded by the timeouts
        // set below.
        if (::fcntl(fd, F_SETFL, flags) != 0) {
            close_socket(fd);
            *error = format("将socket重置为阻塞模式出错, 错误码:%d\n", errno);
            return -1;
        }
    } else if (rc != 0) {
        close_socket(fd);
        *error = "socket bio connect() failed";
        return -1;
    }
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Form encoding: ASCII letters, digits, '-', '.' and '_' stay as they are, a space becomes '+',
// and every other byte becomes %XX in uppercase hex. For example, UTF-8 "a b/é" becomes
// "a+b%2F%C3%A9".
std::string url_encode(std::string_view bytes) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_') {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Keep-alive requests use HTTP/1.1 and close requests use HTTP/1.0. Host leaves out the port for
// 80 and 443. A POST gets a form content type and its length here, while http_get sends the body
// separately after this head.
std::string request_head(const ParsedUrl& u, bool keep_alive, const std::string& cookie,
                         const std::string& referer, const std::string* post_body) {
    std::string req = post_body ? "POST " : "GET ";
    req += u.path;
    req += keep_alive ? " HTTP/1.1" : " HTTP/1.0";
    req += "\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nUser-Agent: " + user_agent();
    req += u.port == 80 || u.port == 443 ? "\r\nHost: " + u.host
                                         : "\r\nHost: " + u.host + ":" + std::to_string(u.port);
    if (!referer.empty()) req += "\r\nReferer: " + referer;
    if (post_body) {
        req += "\r\nContent-Type: application/x-www-form-urlencoded";
        req += "\r\nContent-Length: " + std::to_string(post_body->size());
    }
    req += keep_alive ? "\r\nConnection: keep-alive" : "\r\nConnection: close";
    if (!cookie.empty()) req += "\r\nCookie: " + cookie;
    req += "\r\n\r\n";
    return req;
}

// depth counts the redirects followed so far. A failed keep-alive request is retried once on a new
// connection with Connection: close, while depth is at most 7; the retry itself passes keep_alive
// false, so it is not retried again.
HttpResponse http_get(const std::string& url, const std::string& cookie, const std::string& referer,
                      bool keep_alive, int depth, const std::string* post_body) {
    HttpResponse r;
    ParsedUrl u;
    if (!parse_url(url, &u)) {
        r.error_kind = 1;
        r.error_text = "网址不符合规范";
        return r;
    }
    if (u.port == 443) u.port = 80;

    // One retry on a fresh HTTP/1.0 connection for a failed keep-alive request.
    auto retry = [&](HttpResponse failed) {
        if (keep_alive && depth <= 7)
            return http_get(url, cookie, referer, false, depth, post_body);
        return failed;
    };

    std::string error;
    int fd = keep_alive ? pool_take(u.host, u.port, &error) : connect_to(u.host, u.port, &error);
    if (fd < 0) {
        r.error_kind = 1;
        r.error_text = error;
        return retry(std::move(r));
    }
    Socket sock(fd);

    const std::string req = request_head(u, keep_alive, cookie, referer, post_body);
    if (!send_all(fd, req) || (post_body && !send_all(fd, *post_body))) {
        r.error_kind = 1;
        r.error_text = "socket send() failed";
        return retry(std::move(r));
    }

    SocketReader in(fd);
    ResponseRead got = read_response(in, url, keep_alive);
    if (got.end == ResponseEnd::Done) {
        if (got.reusable) pool_give(u.host, u.port, sock.release());
        return std::move(got.response);
    }
    if (got.end == ResponseEnd::Redirect) {
        // The redirect's own body may still be on the way: this connection is
        // not reused.
        close_socket(sock.release());
        if (depth >= HTTP_REDIRECT_LIMIT) {
            got.response.error_kind = 2;
            got.response.error_text = "HTTP连继跳转已超过允许的次数。";
            return std::move(got.response);
        }
        // The follow-up is always a keep-alive GET: the POST body is dropped, and the cookie and
        // referer are kept.
        return http_get(got.location, cookie, referer, true, depth + 1, nullptr);
    }
    return retry(std::move(got.response));
}

// Returns with end unset, leaving response.ok false, whenever the head or body cannot be read.
// Only a 200 with a complete body gives Done.
ResponseRead read_response(ByteReader& in, const std::string& url, bool keep_alive) {
    ResponseRead out;
    HttpResponse& r = out.response;
    Exchange ex(in, keep_alive);
    Head h;
    for (;;) {
        size_t head_len = ex.read_head(&r);
        if (head_len == 0) return out;
        const std::string_view data = ex.data();
        r.head = std::string(data.substr(0, head_len));
        // The blank line is left out, so the last header line reaches the parser without its CRLF.
        h = parse_head(url, std::string_view(r.head).substr(0, head_len - 4));
        // Matched only on an HTTP/1.1 status line; the head that follows is read in the next pass
        // of the loop.
        if (support::starts_with_nocase(data, "HTTP/1.1 100 Continue")) {
            // The interim answer goes; whatever follows it is the real head.
            ex.drop_front(head_len);
            r.head.clear();
            h = Head{};
            continue;
        }
        ex.drop_front(head_len);
        break;
    }
    const std::string_view status = r.head;
    if (support::starts_with_nocase(status, "HTTP/1.1 200") ||
        support::starts_with_nocase(status, "HTTP/1.0 200")) {
        if (!ex.read_body(h, &r)) return out;
        r.ok = true;
        r.error_kind = 0;
        out.end = ResponseEnd::Done;
        // The socket may be pooled only on a keep-alive request whose response did not say
        // Connection: close.
        out.reusable = keep_alive && !support::equals_nocase(h.connection, "close");
        return out;
    }
    const bool redirect = support::starts_with_nocase(status, "HTTP/1.0 301") ||
                          support::starts_with_nocase(status, "HTTP/1.1 301") ||
                          support::starts_with_nocase(status, "HTTP/1.0 302") ||
                          support::starts_with_nocase(status, "HTTP/1.1 302");
    // A 301 or 302 with no Location falls through and is reported as a status error.
    if (redirect && !h.location.empty()) {
        out.end = ResponseEnd::Redirect;
        out.location = h.location;
        return out;
    }
    r.error_kind = 2;
    if (support::starts_with_nocase(status, "HTTP/1.0 404") ||
        support::starts_with_nocase(status, "HTTP/1.1 404")) {
        r.error_text = "404 Not Found - 文件不存在";
    } else {
        // The message quotes the head, cut to 512 characters.
        r.error_text = "返回错误的http状态码:\n" + r.head.substr(0, 512);
    }
    return out;
}

}  // namespace lumivex::net
