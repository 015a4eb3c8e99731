// A loopback HTTP server for the tests: answers each request with what the
// test's handler returns, keeps connections open unless told to close, and
// records every request. Listens on 127.0.0.1 only.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumivex::test {

struct HttpRequest {
    std::string line;  // "GET /path HTTP/1.1"
    std::string path;
    std::string head;  // the whole head
    std::string body;
    int connection = 0;  // which accepted connection carried it (from 1)
};

struct HttpReply {
    std::string bytes;         // sent as they are
    bool close_after = false;  // close the connection after sending
    int pause_ms = 0;          // wait between the head and the rest (split sends)
};

class HttpTestServer {
  public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;
    explicit HttpTestServer(Handler handler);
    ~HttpTestServer();
    int port() const { return port_; }
    std::string url(const std::string& path) const;
    std::vector<HttpRequest> requests() const;
    // Waits up to `ms` for at least `count` requests.
    bool wait_for(size_t count, int ms) const;

  private:
    void serve(int fd, int connection);
    void close_fd(int fd);
    Handler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    std::vector<std::thread> workers_;
    std::vector<int> open_fds_;
};

}  // namespace lumivex::test
