// The HTTP client and the service clients against a loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "net/http.hpp"
#include "net/service.hpp"
#include "support/text.hpp"
#include "tests/http_test_server.hpp"
#include "tests/test_util.hpp"

using namespace lumivex::net;
using lumivex::test::HttpReply;
using lumivex::test::HttpRequest;
using lumivex::test::HttpTestServer;

namespace {

// Builds a complete 200 reply whose Content-Length always matches the body, for example "x" gives
// "Content-Length: 1". Any extra header lines go in just before the blank line that ends the head.
// The reply's close_after field is false, so the server leaves the connection open for reuse.
HttpReply ok_body(const std::string& body, const std::string& extra = "") {
    return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
                "\r\n" + body,
            false, 0};
}

class NetTest : public ::testing::Test {
  protected:
    // Runs once, before any test of this suite. The pooling test below depends on http_get reusing
    // sockets.
    static void SetUpTestSuite() { socket_pool_init(); }
};

}  // namespace

// Each case checks the host, path and port that parse_url extracts. A missing path becomes "/",
// and https defaults to port 443. The scheme is matched without regard to case, but the host keeps
// its case. A scheme-less "//" URL is treated like http on port 80.
TEST_F(NetTest, UrlsAndRequestHeads) {
    struct Case {
        const char* url;
        const char* host;
        const char* path;
        int port;
    };
    for (const Case& c :
         {Case{"http://example.com", "example.com", "/", 80},
          Case{"http://example.com:8080/a/b.asp?x=1&y=2", "example.com", "/a/b.asp?x=1&y=2", 8080},
          Case{"https://example.com/x", "example.com", "/x", 443},
          Case{"HTTP://Example.com/", "Example.com", "/", 80},
          Case{"//cdn.example.com/p", "cdn.example.com", "/p", 80}}) {
        ParsedUrl u;
        ASSERT_TRUE(parse_url(c.url, &u)) << c.url;
        EXPECT_EQ(u.host, c.host);
        EXPECT_EQ(u.path, c.path);
        EXPECT_EQ(u.port, c.port);
    }
    ParsedUrl u;
    // Only http and https are accepted. http_get reports a rejected URL through error_text.
    EXPECT_FALSE(parse_url("ftp://example.com/", &u));
    EXPECT_EQ(http_get("ftp://x/").error_text, "网址不符合规范");

    parse_url("http://example.com", &u);
    // The second argument chooses keep-alive. When it is true and there is no body, the head is a
    // GET over HTTP/1.1 with "Connection: keep-alive". The fixed header order and the User-Agent
    // prefix are checked exactly.
    const std::string head = request_head(u, true, "", "", nullptr);
    EXPECT_EQ(head.rfind("GET / HTTP/1.1\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nUser-Agent: "
                         "Mozilla/5.0",
                         0),
              0u);
    EXPECT_NE(head.find("\r\nHost: example.com\r\nConnection: keep-alive\r\n\r\n"),
              std::string::npos);
    parse_url("http://example.com:8080/q?a=1", &u);
    const std::string body = "k=v";
    // A non-null body turns the request into a POST over HTTP/1.0 with "Connection: close".
    // Content-Length is 3 for "k=v". A non-default port is written into Host, and the Referer,
    // form Content-Type and Cookie lines follow in that order.
    const std::string post = request_head(u, false, "c=1", "http://r/", &body);
    EXPECT_EQ(post.rfind("POST /q?a=1 HTTP/1.0\r\n", 0), 0u);
    EXPECT_NE(post.find("\r\nHost: example.com:8080\r\nReferer: http://r/\r\nContent-Type: "
                        "application/x-www-form-urlencoded\r\nContent-Length: 3\r\nConnection: "
                        "close\r\nCookie: c=1\r\n\r\n"),
              std::string::npos);

    // "https:" is requested in plain HTTP on port 80 without a port in Host.
    HttpTestServer server([](const HttpRequest&) { return ok_body("x"); });
    // With keep-alive off, the request line is HTTP/1.0. The percent escapes already in the path
    // are sent unchanged, not encoded a second time.
    HttpResponse r = http_get(server.url("/a.asp?v=6.9&x=%E4"), "", "", false);
    ASSERT_TRUE(r.ok) << r.error_text;
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].line, "GET /a.asp?v=6.9&x=%E4 HTTP/1.0");
    // The loopback server is never on port 80, so Host must carry the port.
    EXPECT_NE(server.requests()[0].head.find("Host: 127.0.0.1:" + std::to_string(server.port())),
              std::string::npos);
}

// Each /r/n answers with a redirect to /r/n+1 until n reaches final_hop. With final_hop 8, the
// client follows 8 redirects and sends 9 requests (/r/0 to /r/8).
TEST_F(NetTest, RedirectChainsAndLocations) {
    int final_hop = 8;
    HttpTestServer server([&](const HttpRequest& req) -> HttpReply {
        if (req.path.rfind("/r/", 0) == 0) {
            int n = std::atoi(req.path.c_str() + 3);
            if (n < final_hop)
                return {"HTTP/1.1 302 Found\r\nLocation: /r/" + std::to_string(n + 1) +
                            "\r\nContent-Length: 0\r\n\r\n",
                        false, 0};
            return ok_body("arrived");
        }
        // A relative Location is resolved against the directory of the current path. Here
        // /dir/a.jpg plus b.jpg gives /dir/b.jpg.
        if (req.path == "/dir/a.jpg")
            return {"HTTP/1.0 301 Moved\r\nLocation: b.jpg\r\n\r\n", true, 0};
        return ok_body("at " + req.path);
    });
    HttpResponse eight = http_get(server.url("/r/0"));
    ASSERT_TRUE(eight.ok) << eight.error_text;
    EXPECT_EQ(eight.body, "arrived");
    EXPECT_EQ(server.requests().size(), 9u);

    // Now 9 redirects would be needed. The client stops after the same 9 requests with error_kind
    // 2, which brings the server's total to 18.
    final_hop = 9;
    HttpResponse nine = http_get(server.url("/r/0"));
    EXPECT_FALSE(nine.ok);
    EXPECT_EQ(nine.error_kind, 2);
    EXPECT_EQ(nine.error_text, "HTTP连继跳转已超过允许的次数。");
    EXPECT_EQ(server.requests().size(), 18u);  // not retried

    HttpResponse rel = http_get(server.url("/dir/a.jpg"));
    ASSERT_TRUE(rel.ok) << rel.error_text;
    EXPECT_EQ(rel.body, "at /dir/b.jpg");
}

TEST_F(NetTest, BodiesByLengthChunksAndClose) {
    // A body of exactly HTTP_BODY_LIMIT bytes must be accepted. The /over reply declares one byte
    // more than that.
    const std::string big(HTTP_BODY_LIMIT, 'x');
    HttpTestServer server([&](const HttpRequest& req) -> HttpReply {
        // Transfer-Encoding wins over the conflicting Content-Length 3, and the chunk extension
        // ";ext=1" is ignored. The size E is hex for 14, which covers " in" (3), two CRLFs (4) and
        // "chunks." (7). So the CRLFs inside chunk data stay in the body.
        if (req.path == "/chunked")
            return {
                "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
                "4\r\nWiki\r\n5;ext=1\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\n\r\n",
                false, 0};
        if (req.path == "/limit") return ok_body(big);
        if (req.path == "/over")
            return {"HTTP/1.1 200 OK\r\nContent-Length: 10485761\r\n\r\n", true, 0};
        if (req.path == "/gzip") return ok_body("zz", "Content-Encoding: gzip\r\n");
        // The interim 100 Continue reply is skipped. Both the body and the head come from the 200
        // that follows.
        if (req.path == "/continue")
            return {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                    false, 0};
        // A 404 gets its own message. Any other unexpected status puts the whole head into the
        // error text, as the teapot case shows.
        if (req.path == "/missing") return {"HTTP/1.1 404 Not Found\r\n\r\n", true, 0};
        if (req.path == "/teapot") return {"HTTP/1.1 418 I'm a teapot\r\n\r\n", true, 0};
        if (req.path == "/cut")
            return {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", true, 0};
        // With no length and HTTP/1.0, the body is whatever arrives until the server closes.
        if (req.path == "/unsized") return {"HTTP/1.0 200 OK\r\n\r\nuntil the end", true, 0};
        if (req.path == "/slow") return {ok_body("later").bytes, false, 200};
        return {"HTTP/1.1 500 Oops\r\n\r\n", true, 0};
    });
    // Here the default arguments are used, so keep-alive is presumably on, while most other calls
    // pass false.
    HttpResponse chunked = http_get(server.url("/chunked"));
    ASSERT_TRUE(chunked.ok) << chunked.error_text;
    EXPECT_EQ(chunked.body, "Wikipedia in\r\n\r\nchunks.");

    HttpResponse limit = http_get(server.url("/limit"), "", "", false);
    ASSERT_TRUE(limit.ok) << limit.error_text;
    EXPECT_EQ(limit.body.size(), HTTP_BODY_LIMIT);
    HttpResponse over = http_get(server.url("/over"), "", "", false);
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.error_text, "header.contentLength: 10485761, 大于10M");

    HttpResponse gzip = http_get(server.url("/gzip"), "", "", false);
    EXPECT_EQ(gzip.error_text, "暂不支持处理 header.contentEncoding:gzip");
    HttpResponse cont = http_get(server.url("/continue"));
    ASSERT_TRUE(cont.ok) << cont.error_text;
    EXPECT_EQ(cont.body, "ok");
    EXPECT_EQ(cont.head.rfind("HTTP/1.1 200 OK", 0), 0u);

    HttpResponse missing = http_get(server.url("/missing"), "", "", false);
    EXPECT_EQ(missing.error_kind, 2);
    EXPECT_EQ(missing.error_text, "404 Not Found - 文件不存在");
    EXPECT_EQ(http_get(server.url("/teapot"), "", "", false).error_text,
              "返回错误的http状态码:\nHTTP/1.1 418 I'm a teapot\r\n\r\n");

    HttpResponse cut = http_get(server.url("/cut"), "", "", false);
    EXPECT_FALSE(cut.ok);
    EXPECT_EQ(cut.error_text.rfind("文件大小:100, 实际接收到的文件大小:9, ret:0", 0), 0u)
        << cut.error_text;
    HttpResponse unsized = http_get(server.url("/unsized"));  // kept: retried without keep-alive
    ASSERT_TRUE(unsized.ok) << unsized.error_text;
    EXPECT_EQ(unsized.body, "until the end");
    HttpResponse slow = http_get(server.url("/slow"));
    ASSERT_TRUE(slow.ok) << slow.error_text;
    EXPECT_EQ(slow.body, "later");
}

// The server closes after every reply without announcing it in a header. The body tags the reply
// with the server's connection number.
TEST_F(NetTest, PooledSocketClosedByTheServerIsRetriedOnce) {
    HttpTestServer server([](const HttpRequest& req) {
        HttpReply r = ok_body("n" + std::to_string(req.connection));
        r.close_after = true;  // without saying so in a Connection header
        return r;
    });
    HttpResponse first = http_get(server.url("/a"));
    ASSERT_TRUE(first.ok);
    // The pause gives the server's close time to reach the pooled socket before it is used again.
    usleep(50 * 1000);
    // The request on the stale pooled socket never reaches the handler. The client retries once on
    // a new connection, this time as HTTP/1.0, which is why the server logs only two requests.
    HttpResponse second = http_get(server.url("/a"));
    ASSERT_TRUE(second.ok) << second.error_text;
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].line, "GET /a HTTP/1.1");
    EXPECT_EQ(reqs[1].line, "GET /a HTTP/1.0");  // the retry, on a fresh connection
    EXPECT_NE(reqs[1].connection, reqs[0].connection);

    // A kept connection is reused while the server keeps it.
    HttpTestServer keeper([](const HttpRequest& req) { return ok_body(req.path); });
    ASSERT_TRUE(http_get(keeper.url("/1")).ok);
    ASSERT_TRUE(http_get(keeper.url("/2")).ok);
    ASSERT_EQ(keeper.requests().size(), 2u);
    // Both requests arrive on the same server connection, so the first socket was returned to the
    // pool and taken again.
    EXPECT_EQ(keeper.requests()[1].connection, keeper.requests()[0].connection);
}

// Names are not looked up here: a test sends nothing beyond 127.0.0.1, and a
// name that is not in /etc/hosts would go to the resolver.
TEST_F(NetTest, ConnectFailures) {
    std::string error;
    // An empty host fails before any socket is made, with -1 and a message.
    EXPECT_EQ(connect_to("", 80, &error), -1);
    EXPECT_EQ(error, "域名 = null");
    // A port nobody listens on: refused at once, and the retry fails the same.
    HttpResponse r = http_get("http://127.0.0.1:1/", "", "", true);
    EXPECT_FALSE(r.ok);
    // error_kind 1 marks connection failures, while HTTP-level failures such as too many
    // redirects, a 404 or a short body use 2.
    EXPECT_EQ(r.error_kind, 1);
    EXPECT_EQ(r.error_text.rfind("使用非阻塞方式连接发生错误，错误码:", 0), 0u) << r.error_text;
    // "localhost" comes from /etc/hosts.
    HttpTestServer server([](const HttpRequest&) { return ok_body("by name"); });
    HttpResponse named = http_get("http://localhost:" + std::to_string(server.port()) + "/");
    ASSERT_TRUE(named.ok) << named.error_text;
    EXPECT_EQ(named.body, "by name");
}

TEST_F(NetTest, UrlEncode) {
    // Letters, digits and "-._" pass through, and a space becomes '+'. '~' and '/' are escaped
    // with uppercase hex, and each byte of a multi-byte UTF-8 character is escaped on its own.
    EXPECT_EQ(url_encode("aZ09-._ ~/中"), "aZ09-._+%7E%2F%E4%B8%AD");
    EXPECT_EQ(url_encode(""), "");
}

// Arbitrary server bytes never crash the client or make it read out of bounds.
TEST_F(NetTest, RandomServerBytes) {
    // The fixed seed makes all 300 rounds the same on every run, so a failure can be reproduced.
    std::mt19937 rng(7);
    const std::vector<std::string> seeds = {
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
        "HTTP/1.1 302 Found\r\nLocation: x\r\n\r\n",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\nabc"};
    std::string next;
    HttpTestServer server([&](const HttpRequest&) { return HttpReply{next, true, 0}; });
    for (int i = 0; i < 300; ++i) {
        next = seeds[rng() % seeds.size()];
        // Each round makes 1 to 6 edits. An edit either overwrites a byte with a random value or
        // inserts one of the characters that drive chunk-size, header and line parsing.
        for (int e = 0, edits = 1 + static_cast<int>(rng() % 6); e < edits && !next.empty(); ++e) {
            size_t at = rng() % next.size();
            if (rng() % 2)
                next[at] = static_cast<char>(rng());
            else
                next.insert(at, 1, "0123456789abcdefABCDEF\r\n:; "[rng() % 28]);
        }
        // Keep-alive is off, so every round starts on a fresh connection.
        HttpResponse r = http_get(server.url("/f"), "", "", false, 7);
        // Failures are allowed. Any body the client does accept must still respect the body limit.
        if (r.ok) {
            EXPECT_LE(r.body.size(), HTTP_BODY_LIMIT);
        }
    }
}

TEST(Service, UpdateReplyFields) {
    // Builds status, then 16 "x" fields, then the five given margin values, then "3" and "tail".
    // Counting the status as field 0, the margins therefore land in fields 17 to 21.
    auto reply = [](const std::string& status, const std::vector<std::string>& m) {
        std::string r = status;
        for (int i = 1; i <= 16; ++i) r += "^x";
        for (const std::string& v : m) r += "^" + v;
        return r + "^3^tail";
    };
    // Spaces around the status are trimmed.
    UpdateReply r = parse_update_reply(reply(" true ", {"0.12", "0.05", "0.06", "0.07", "0.08"}));
    EXPECT_EQ(r.status, "true");
    ASSERT_TRUE(r.has_margins);
    // Fields 17 to 21: centre-bottom, left, right, top, bottom.
    EXPECT_FLOAT_EQ(r.center_bottom, 0.12f);
    EXPECT_FLOAT_EQ(r.left, 0.05f);
    EXPECT_FLOAT_EQ(r.right, 0.06f);
    EXPECT_FLOAT_EQ(r.top, 0.07f);
    EXPECT_FLOAT_EQ(r.bottom, 0.08f);

    // Numbers are passed on as sent, usable or not: taking them is the
    // settings' decision.
    r = parse_update_reply(reply("must", {"0.5", "0", "abc", "1e30", "-1"}));
    ASSERT_TRUE(r.has_margins);
    EXPECT_FLOAT_EQ(r.center_bottom, 0.5f);
    EXPECT_FLOAT_EQ(r.right, 0.0f);
    EXPECT_FLOAT_EQ(r.bottom, -1.0f);

    // "false" carries nothing else; a short reply has no margins.
    EXPECT_FALSE(
        parse_update_reply(reply("false", {"0.12", "0.05", "0.05", "0.05", "0.05"})).has_margins);
    r = parse_update_reply("must");
    EXPECT_EQ(r.status, "must");
    EXPECT_FALSE(r.has_margins);
    // This reply ends at field 20, one short of the last margin field 21. All five margins must be
    // present for has_margins to be set.
    EXPECT_FALSE(
        parse_update_reply("true^1^2^3^4^5^6^7^8^9^10^11^12^13^14^15^16^17^18^19^20").has_margins);
    EXPECT_EQ(parse_update_reply("").status, "");
}

TEST(Service, ReportsAndChecksGoToTheServiceAddressOnly) {
    std::string reply_text = "true^x";
    HttpTestServer server([&](const HttpRequest& req) {
        if (req.path.rfind("/check_update.asp", 0) == 0) return ok_body(reply_text);
        return ok_body("");
    });
    const std::string service = server.url("");
    // The message contains CR, LF, a colon and slashes, which the query must carry encoded.
    report_error(service, "validateImageMagick", "无法读取 PNG\r\nfolder: /opt/x");
    // Waits for up to 2000 for the first request to arrive before reading it.
    ASSERT_TRUE(server.wait_for(1, 2000));
    const std::string path = server.requests()[0].path;
    EXPECT_EQ(path.rfind("/report_error.asp?os=", 0), 0u) << path;
    EXPECT_NE(path.find("&source=validateImageMagick&msg=%E6%97%A0%E6%B3%95"), std::string::npos);
    // CRLF becomes %0D%0A, ':' becomes %3A, the space becomes '+' and '/' becomes %2F, followed by
    // the version field.
    EXPECT_NE(path.find("%0D%0Afolder%3A+%2Fopt%2Fx&v=6.9"), std::string::npos) << path;
    EXPECT_NE(path.find("&cpu=" + cpu_signature() + "&"), std::string::npos);

    std::vector<std::string> asked, opened, applied;
    int exited = -1;
    UpdateActions actions;
    // The reply is taken in before anything is asked.
    actions.apply = [&](const UpdateReply& r) {
        EXPECT_TRUE(asked.empty() || r.status != "true");
        applied.push_back(r.status);
    };
    actions.ask = [&](const std::string& text, lumivex::support::PromptIcon,
                      lumivex::support::PromptButtons) {
        asked.push_back(text);
        return lumivex::support::PromptAnswer::Yes;
    };
    actions.open_page = [&](const std::string& url) { opened.push_back(url); };
    actions.end_program = [&](int code) { exited = code; };
    UpdateReply got;
    ASSERT_TRUE(check_for_update(service, actions, &got));
    EXPECT_EQ(got.status, "true");
    // The prefix "/check_update.asp?v=6.9&os=" is 27 characters long (17 + 6 + 4). The path must
    // therefore be exactly that prefix followed by the os value.
    EXPECT_EQ(server.requests().back().path,
              "/check_update.asp?v=6.9&os=" + server.requests().back().path.substr(27));
    // A "true" reply asks once. Answering Yes opens the service's download page and does not end
    // the program.
    EXPECT_EQ(asked, std::vector<std::string>{kUpdateQuestion});
    EXPECT_EQ(opened, std::vector<std::string>{service + "/download.html"});
    EXPECT_EQ(exited, -1);
    reply_text = "must";
    ASSERT_TRUE(check_for_update(service, actions));
    // A "must" reply ends the program with code 0.
    EXPECT_EQ(exited, 0);
    reply_text = "false^";
    opened.clear();
    ASSERT_TRUE(check_for_update(service, actions));
    // A "false" reply opens nothing, though apply still receives it.
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(applied, (std::vector<std::string>{"true", "must", "false"}));

    // Off: nothing is sent at all.
    const size_t before = server.requests().size();
    // The service address "off" or an empty one disables everything. The check returns false, the
    // report sends nothing and the report URL is empty.
    EXPECT_FALSE(check_for_update("off", actions));
    EXPECT_FALSE(check_for_update("", actions));
    report_error("off", "AppCrash", "x");
    EXPECT_EQ(server.requests().size(), before);
    EXPECT_EQ(error_report_url("off", "a", "b"), "");

    // "arch-revision-level-count", all numbers.
    const std::string sig = cpu_signature();
    // The dash count plus one gives the number of parts. Every other character must be a digit.
    int parts = 1;
    for (char c : sig) {
        if (c == '-')
            ++parts;
        else
            EXPECT_TRUE(c >= '0' && c <= '9') << sig;
    }
    EXPECT_EQ(parts, 4);
}

namespace {

// Server bytes from memory, handed over a few at a time as a socket may.
class PieceReader final : public ByteReader {
  public:
    // piece caps how many bytes a single read may return, so the head and chunk sizes are split
    // across reads.
    PieceReader(std::string bytes, size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
    ssize_t read(char* buf, size_t size) override {
        // Once every byte has been handed out, n is 0, and the reader returns 0 as a closed socket
        // would.
        const size_t n = std::min({size, piece_, bytes_.size() - at_});
        bytes_.copy(buf, n, at_);
        at_ += n;
        return static_cast<ssize_t>(n);
    }

  private:
    std::string bytes_;
    size_t piece_;
    size_t at_ = 0;
};

}  // namespace

TEST(HttpResponseBytes, ReadInPiecesWithoutASocket) {
    PieceReader chunked(
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\n\r\n",
        3);
    // The bytes are handed over 3 at a time, and the 100 Continue reply is skipped. A complete
    // HTTP/1.1 chunked reply leaves the connection reusable.
    ResponseRead got = read_response(chunked, "http://example.com/a", true);
    ASSERT_EQ(got.end, ResponseEnd::Done) << got.response.error_text;
    EXPECT_EQ(got.response.body, "Wikipedia");
    EXPECT_TRUE(got.reusable);

    // "Connection: close" makes the connection unusable again, even though the body is read in
    // full one byte at a time.
    PieceReader closing("HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", 1);
    got = read_response(closing, "http://example.com/a", true);
    ASSERT_EQ(got.end, ResponseEnd::Done);
    EXPECT_FALSE(got.reusable);

    PieceReader root("HTTP/1.1 302 Found\r\nLocation: /x?y=1\r\n\r\n", 64);
    // A Location starting with '/' keeps the scheme, host and port 81 and replaces the whole path
    // and query.
    got = read_response(root, "http://example.com:81/a/b", true);
    ASSERT_EQ(got.end, ResponseEnd::Redirect);
    EXPECT_EQ(got.location, "http://example.com:81/x?y=1");
    PieceReader relative("HTTP/1.0 301 Moved\r\nLocation: b.jpg\r\n\r\n", 64);
    EXPECT_EQ(read_response(relative, "http://example.com/dir/a.jpg", false).location,
              "http://example.com/dir/b.jpg");

    // The body is short and the reader then returns 0. That is reported as Failed with error_kind
    // 2, the HTTP-level kind.
    PieceReader cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", 4);
    got = read_response(cut, "http://example.com/", false);
    EXPECT_EQ(got.end, ResponseEnd::Failed);
    EXPECT_EQ(got.response.error_kind, 2);
}

// Numbers a reply may hold that no margin can be, as the fuzz target of the
// reply found them, reach the settings' side unchanged.
TEST(Service, UpdateReplyHugeNumbers) {
    // Each value fills all five margin fields. "1e400" is out of float range.
    for (const char* bad : {"1e30", "inf", "-inf", "nan", "1e400"}) {
        std::string reply = "true";
        for (int i = 1; i <= 16; ++i) reply += "^x";
        for (int i = 0; i < 5; ++i) reply += std::string("^") + bad;
        const UpdateReply r = parse_update_reply(reply);
        EXPECT_TRUE(r.has_margins) << bad;
        // None of these values may end up looking like a usable margin between 0 and 0.5.
        EXPECT_FALSE(r.left > 0.0f && r.left < 0.5f) << bad;
    }
}

// The reply's margins and the service's addresses under a locale with a
// decimal comma: the service writes and reads "0.12" and "v=6.9" regardless.
TEST(Service, NumbersDoNotFollowTheLocale) {
    std::string body = "true";
    for (int i = 1; i <= 16; ++i) body += "^x";
    // The margin fields exercise exponent form (6.5e-2 gives 0.065), a comma ("0,07") and a
    // leading dot (.08 gives 0.08).
    body += "^0.12^0.05^6.5e-2^0,07^.08^3^tail";
    struct Run {
        UpdateReply reply;
        std::string check_url, report_url;
    };
    // Each call computes the parsed reply and both URLs under whatever locale is current at that
    // moment.
    auto run = [&] {
        return Run{parse_update_reply(body), update_check_url("http://127.0.0.1:9"),
                   error_report_url("http://127.0.0.1:9", "s", "m")};
    };
    auto expect_same = [](const Run& a, const Run& b) {
        EXPECT_EQ(a.reply.has_margins, b.reply.has_margins);
        EXPECT_EQ(a.reply.center_bottom, b.reply.center_bottom);
        EXPECT_EQ(a.reply.left, b.reply.left);
        EXPECT_EQ(a.reply.right, b.reply.right);
        EXPECT_EQ(a.reply.top, b.reply.top);
        EXPECT_EQ(a.reply.bottom, b.reply.bottom);
        EXPECT_EQ(a.check_url, b.check_url);
        EXPECT_EQ(a.report_url, b.report_url);
    };
    const Run in_c = run();
    ASSERT_TRUE(in_c.reply.has_margins);
    EXPECT_EQ(in_c.reply.center_bottom, 0.12f);
    EXPECT_EQ(in_c.reply.left, 0.05f);
    EXPECT_EQ(in_c.reply.right, 0.065f);
    EXPECT_EQ(in_c.reply.top, 0.0f);  // "0,07": the comma ends the number
    EXPECT_EQ(in_c.reply.bottom, 0.08f);
    EXPECT_EQ(in_c.check_url.rfind("http://127.0.0.1:9/check_update.asp?v=6.9&os=", 0), 0u)
        << in_c.check_url;
    EXPECT_NE(in_c.report_url.find("&v=6.9"), std::string::npos) << in_c.report_url;

    // Switches to a locale with a decimal comma for the rest of the test. ok() is false when that
    // locale is not installed.
    lumivex::test::CommaLocale comma;
    ASSERT_TRUE(comma.ok()) << lumivex::test::kCommaLocale << " is missing";
    // Every result must match the first run exactly, including the float bits and the URL strings.
    expect_same(run(), in_c);
}
