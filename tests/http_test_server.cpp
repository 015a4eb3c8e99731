/*
 * A loopback HTTP server for tests. The constructor binds a kernel-chosen port and starts an
 * acceptor thread. The acceptor gives each accepted socket its own worker thread running serve,
 * numbering connections from 1. serve reads a head up to the blank line and a Content-Length body,
 * then records the request. It sends whatever the handler returns and loops on the same connection
 * until the peer closes, stop_ is seen, or close_after is set. requests_, workers_ and open_fds_
 * are shared under mutex_, and both loops poll stop_ so the destructor can wind them down.
 */
#include "tests/http_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace lumivex::test {

HttpTestServer::HttpTestServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, and getsockname below reads it back, so servers in
    // parallel tests do not collide.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0)
        throw std::runtime_error("test server cannot listen");
    // getsockname needs len set to the buffer size before the call.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
        int connection = 0;
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            // The 50 ms timeout makes the loop re-check stop_, so the destructor's join waits
            // about that long at most; a timeout or error just loops.
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // One lock covers both vectors because the destructor walks them and close_fd rewrites
            // open_fds_ from worker threads.
            std::lock_guard<std::mutex> lock(mutex_);
            open_fds_.push_back(fd);
            workers_.emplace_back(&HttpTestServer::serve, this, fd, ++connection);
        }
    });
}

HttpTestServer::~HttpTestServer() {
    stop_ = true;
    // The acceptor is joined first so workers_ and open_fds_ stop growing before they are walked
    // below.
    acceptor_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // shutdown rather than close wakes a worker blocked in recv, which then sees 0 and closes
        // its own fd. The fd number stays allocated meanwhile, so it cannot be reused before the
        // join.
        for (int fd : open_fds_)
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
    // Joined without the lock, since a finishing worker takes mutex_ in close_fd.
    for (std::thread& t : workers_) t.join();
    // Entries set to -1 were already closed by their worker; only the rest are closed here.
    for (int fd : open_fds_)
        if (fd >= 0) ::close(fd);
    ::close(listen_fd_);
}

std::string HttpTestServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Returns a copy under the lock, so callers can inspect it while workers keep appending.
std::vector<HttpRequest> HttpTestServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool HttpTestServer::wait_for(size_t count, int ms) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (requests().size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The last check runs after the deadline, so ms of 0 or less still reports the current count.
    return requests().size() >= count;
}

// The entry is marked -1 before the close, so the destructor never shuts down or closes a number
// the kernel may have handed out again.
void HttpTestServer::close_fd(int fd) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int& f : open_fds_)
            if (f == fd) f = -1;
    }
    ::close(fd);
}

void HttpTestServer::serve(int fd, int connection) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
        size_t end;
        // Reads until a whole head is buffered; bytes beyond it (a body or the next pipelined
        // request) stay in buffer for later.
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                if (stop_) return;  // the destructor closes it
                continue;
            }
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            // The peer closed or recv failed: the worker closes the socket itself and ends.
            if (n <= 0) {
                close_fd(fd);
                return;
            }
            buffer.append(chunk, static_cast<size_t>(n));
        }
        HttpRequest req;
        req.head = buffer.substr(0, end + 4);
        req.line = buffer.substr(0, buffer.find("\r\n"));
        // The path is what lies between the first and last space: in "GET /x HTTP/1.1", sp1 is 3
        // and sp2 is 6, giving substr(4, 2) = "/x".
        size_t sp1 = req.line.find(' '), sp2 = req.line.rfind(' ');
        req.path = req.line.substr(sp1 + 1, sp2 - sp1 - 1);
        req.connection = connection;
        buffer.erase(0, end + 4);
        // The match is case-sensitive on the exact text "Content-Length: ", and the 16 skips that
        // prefix to reach the number.
        size_t cl = req.head.find("Content-Length: ");
        if (cl != std::string::npos) {
            const size_t want = std::strtoul(req.head.c_str() + cl + 16, nullptr, 10);
            // This read has no poll, so it blocks until the body arrives or the connection ends.
            // The body is then shorter than want.
            while (buffer.size() < want) {
                ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                buffer.append(chunk, static_cast<size_t>(n));
            }
            req.body = buffer.substr(0, want);
            // std::min keeps the erase in range when the connection ended early.
            buffer.erase(0, std::min(want, buffer.size()));
        }
        {
            // The request is recorded before the handler runs, so wait_for can succeed before the
            // reply is sent.
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(req);
        }
        HttpReply reply = handler_(req);
        // The split is used only when a pause is asked for and the reply has a head terminator;
        // otherwise the whole reply goes in the loop below.
        size_t split = reply.pause_ms > 0 ? reply.bytes.find("\r\n\r\n") : std::string::npos;
        if (split != std::string::npos) {
            ::send(fd, reply.bytes.data(), split + 4, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(reply.pause_ms));
            ::send(fd, reply.bytes.data() + split + 4, reply.bytes.size() - split - 4,
                   MSG_NOSIGNAL);
        } else {
            size_t sent = 0;
            while (sent < reply.bytes.size()) {
                ssize_t n =
                    ::send(fd, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
        }
        // Otherwise the loop waits for the next request on this connection, which keeps
        // connections reusable by default.
        if (reply.close_after) {
            ::shutdown(fd, SHUT_RDWR);
            close_fd(fd);
            return;
        }
    }
}

}  // namespace lumivex::test
