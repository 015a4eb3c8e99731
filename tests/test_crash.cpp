// A child process crashes on purpose; the crash helper reports it to a loopback
// server and opens the crash page. The child may have busy threads, may crash
// inside malloc, on several threads at once, or with a helper that is missing
// or crashes itself: the report still goes out once and the child still ends
// by its signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/crash_handler.hpp"
#include "tests/http_test_server.hpp"
#include "tests/test_util.hpp"

using lumivex::test::HttpReply;
using lumivex::test::HttpRequest;
using lumivex::test::HttpTestServer;
using lumivex::test::TempDir;

// GroupRun copies the test's own environment from here before it adds its overrides.
extern char** environ;

TEST(Crash, TextsAndCodes) {
    // SIGSEGV and SIGBUS share one code; each other signal checked here has its own.
    EXPECT_EQ(lumivex::platform::crash_code_for_signal(SIGSEGV), 0xc0000005u);
    EXPECT_EQ(lumivex::platform::crash_code_for_signal(SIGBUS), 0xc0000005u);
    EXPECT_EQ(lumivex::platform::crash_code_for_signal(SIGFPE), 0xc0000094u);
    EXPECT_EQ(lumivex::platform::crash_code_for_signal(SIGILL), 0xc000001du);
    EXPECT_EQ(lumivex::platform::crash_code_for_signal(SIGABRT), 0xc0000409u);
    EXPECT_EQ(lumivex::platform::crash_report_text(0xc0000005u, 0x401a2b),
              "exceptionCode:0xc0000005, EIP=0x401a2b");
    // The page URL carries a fixed version, the code and the address in hex, and ends with "&";
    // the service value "off" gives an empty URL.
    EXPECT_EQ(lumivex::platform::crash_page_url("http://s.example/", 0xc0000005u, 0x10),
              "http://s.example/app_crash.asp?v=6.9&ecode=0xc0000005&eip=0x10&");
    EXPECT_EQ(lumivex::platform::crash_page_url("off", 1, 2), "");
    // The window runs under the user's locale; the page's version stays "6.9".
    lumivex::test::CommaLocale comma;
    ASSERT_TRUE(comma.ok()) << lumivex::test::kCommaLocale << " is missing";
    // The same URL under CommaLocale, so the version text is not formatted through the locale.
    EXPECT_EQ(lumivex::platform::crash_page_url("http://s.example/", 0xc0000005u, 0x10),
              "http://s.example/app_crash.asp?v=6.9&ecode=0xc0000005&eip=0x10&");
}

TEST(Crash, ChildCrashIsReportedAndThePageOpened) {
    TempDir dir;
    // Answers every request with an empty 200, so the child's report succeeds.
    HttpTestServer server([](const HttpRequest&) {
        return HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, 0};
    });
    lumivex::test::make_dirs(dir / "bin");
    // Stub xdg-mime and xdg-open come first on PATH; the xdg-open stub writes its arguments to
    // dir/opened, which is how the test learns which page would open.
    lumivex::test::write_file(dir / "bin/xdg-mime", "#!/bin/sh\nexit 0\n");
    lumivex::test::write_file(dir / "bin/xdg-open",
                              "#!/bin/sh\necho \"$@\" > \"" + dir / "opened" + "\"\n");
    chmod((dir / "bin/xdg-mime").c_str(), 0755);
    chmod((dir / "bin/xdg-open").c_str(), 0755);

    // The crash child gets the CLI path as its helper.
    lumivex::test::ProcessResult r = lumivex::test::run_process(
        {LUMIVEX_CRASH_CHILD, LUMIVEX_CLI_PATH},
        {{"LUMIVEX_SERVICE_URL", server.url("")},
         {"XDG_CONFIG_HOME", dir / "config"},
         {"XDG_DATA_HOME", dir / "data"},
         {"PATH", dir / "bin:" + std::string(std::getenv("PATH"))},
         // Under the sanitizers the child's own handler must run, not ASan's.
         {"ASAN_OPTIONS", "handle_segv=0:allow_user_segv_handler=1:detect_leaks=0"}});
    EXPECT_EQ(r.exit_code, -1);  // ended by the signal, as without the handler
    EXPECT_NE(r.err.find(std::string("错误: ") + lumivex::platform::kCrashMessage),
              std::string::npos)
        << r.err;

    ASSERT_TRUE(server.wait_for(1, 5000));
    const std::string path = server.requests()[0].path;
    // The msg parameter is crash_report_text URL-encoded (':' as %3A, ',' as %2C, the space as
    // '+', '=' as %3D); the address after 0x is left open.
    EXPECT_NE(path.find("&source=AppCrash&msg=exceptionCode%3A0xc0000005%2C+EIP%3D0x"),
              std::string::npos)
        << path;
    std::string opened;
    // The opener may write after run_process returns, so the file is polled up to 200 × 10 ms = 2
    // s.
    for (int i = 0; i < 200 && opened.empty(); ++i) {
        usleep(10 * 1000);
        opened = lumivex::test::read_file(dir / "opened");
    }
    const std::string page = server.url("/app_crash.asp?v=6.9&ecode=0xc0000005&eip=0x");
    EXPECT_EQ(opened.rfind(page, 0), 0u) << opened;
    // echo adds a newline, so the character before it must be the URL's closing '&'.
    EXPECT_EQ(opened.back() == '\n' ? opened[opened.size() - 2] : opened.back(), '&');
}

namespace {

using Clock = std::chrono::steady_clock;

// The heap cases need glibc's own malloc, which AddressSanitizer replaces.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The clang route, through __has_feature(address_sanitizer), for compilers that do not define
// __SANITIZE_ADDRESS__.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The child prints this just before it crashes; the tests start their 5 s clocks once it shows up
// in the output.
const char* const kCrashingLine = "crash_child: crashing\n";

// Whole milliseconds since t on the steady clock, truncated.
int ms_since(Clock::time_point t) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A program run in a process group of its own (so a helper it starts can be
// cleaned up too), stdout and stderr read together, every wait with a deadline.
class GroupRun {
  public:
    // Parent variables that env overrides are dropped, and overrides with an empty value are not
    // added, so an empty value removes a variable. Every string and pointer array is built before
    // fork, so after it the child makes only plain system calls until execve.
    GroupRun(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
        std::vector<std::string> env_strings;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (env.count(entry.substr(0, entry.find('='))) == 0) env_strings.push_back(entry);
        }
        for (const auto& [name, value] : env)
            if (!value.empty()) env_strings.push_back(name + "=" + value);
        std::vector<std::string> argv_copy = argv;
        std::vector<char*> envp, args;
        for (std::string& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        for (std::string& s : argv_copy) args.push_back(s.data());
        args.push_back(nullptr);
        int fds[2];
        // O_CLOEXEC keeps the original pipe ends out of the exec'd program, while the dup2 copies
        // on 1 and 2 lose the flag and stay open; on failure pid_ stays -1 and started() is false.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        // In the child: its own process group, stdout and stderr into the pipe, stdin from
        // /dev/null, and a core limit of 0 so the deliberate crashes write no core file; 127 if
        // execve fails.
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            const int null_fd = ::open("/dev/null", O_RDONLY);
            if (null_fd >= 0) ::dup2(null_fd, 0);
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        // The parent sets the group too, so kill(-pid_) reaches the group whichever process runs
        // first after fork.
        if (pid_ > 0) ::setpgid(pid_, pid_);
        ::close(fds[1]);
        // With the parent's write end closed, EOF on fd_ comes only after the child and every
        // process that inherited its output have closed it.
        fd_ = fds[0];
    }
    // SIGKILL goes to the whole group, a helper included, and the child is reaped unless a wait
    // already saw it end.
    ~GroupRun() {
        if (pid_ > 0) {
            for (int i = 0; i < 3; ++i) ::kill(-pid_, SIGKILL);
            if (!exited_) ::waitpid(pid_, &status_, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    GroupRun(const GroupRun&) = delete;
    GroupRun& operator=(const GroupRun&) = delete;

    bool started() const { return pid_ > 0 && fd_ >= 0; }
    const std::string& output() const { return output_; }

    // Reads until the output holds `text`; false at the deadline.
    bool wait_for_output(const std::string& text, int ms) {
        // Polls in 10 ms slices; at the deadline or the end of the output it returns whether the
        // text arrived in the meantime.
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
        while (output_.find(text) == std::string::npos) {
            if (Clock::now() >= until || !read_some(10)) return output_.find(text) != npos;
        }
        return true;
    }
    // Waits for the program itself to end, reading meanwhile; false at the deadline.
    bool wait_for_exit(int ms) {
        // Reaps with WNOHANG while it keeps draining the pipe, so a full pipe does not hold the
        // child up; once the output has ended it sleeps 10 ms per turn instead.
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
        while (!exited_) {
            if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
                exited_ = true;
                break;
            }
            if (Clock::now() >= until) return false;
            if (!read_some(10)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Reads until every writer, a helper too, has let go of the output.
    bool wait_for_eof(int ms) {
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
        // read_some sets fd_ to -1 at the end of the output, which is what ends this loop.
        while (fd_ >= 0) {
            if (Clock::now() >= until) return false;
            read_some(10);
        }
        return true;
    }
    // The signal that ended the program; 0 when it exited or has not ended.
    int term_signal() const { return exited_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }

  private:
    static constexpr size_t npos = std::string::npos;
    // False at the end of the output.
    bool read_some(int ms) {
        // A poll timeout or error, data read, and EINTR all return true; only a read of 0 or any
        // other error closes fd_ and returns false.
        if (fd_ < 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return true;
        char buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            output_.append(buf, static_cast<size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) return true;
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    pid_t pid_ = -1;
    int fd_ = -1;
    // Set once waitpid has reaped the child, so the destructor does not wait for it a second time.
    bool exited_ = false;
    int status_ = 0;
    std::string output_;
};

// A loopback service, a browser opener that notes the page, and fresh
// settings, for a child that crashes.
class CrashInThreads : public ::testing::Test {
  protected:
    // The same stubs as the test above, except that xdg-open appends, so several page openings
    // would leave several lines.
    CrashInThreads()
        : server_([](const HttpRequest&) {
              return HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, 0};
          }) {
        lumivex::test::make_dirs(dir_ / "bin");
        lumivex::test::write_file(dir_ / "bin/xdg-mime", "#!/bin/sh\nexit 0\n");
        lumivex::test::write_file(dir_ / "bin/xdg-open",
                                  "#!/bin/sh\necho \"$@\" >> \"" + dir_ / "opened" + "\"\n");
        chmod((dir_ / "bin/xdg-mime").c_str(), 0755);
        chmod((dir_ / "bin/xdg-open").c_str(), 0755);
    }

    // LUMIVEX_TEST_HELPER_LOG points the test helper at dir_/helpers, whose lines helper_lines
    // counts.
    std::map<std::string, std::string> env() const {
        return {{"LUMIVEX_SERVICE_URL", server_.url("")},
                {"XDG_CONFIG_HOME", dir_ / "config"},
                {"XDG_DATA_HOME", dir_ / "data"},
                {"PATH", dir_ / "bin:" + std::string(std::getenv("PATH"))},
                {"LUMIVEX_TEST_HELPER_LOG", dir_ / "helpers"},
                // Under the sanitizers the child's own handler must run, not ASan's.
                {"ASAN_OPTIONS", "handle_segv=0:allow_user_segv_handler=1:detect_leaks=0"}};
    }

    // Counts only requests that carry the crash source, so other requests do not count.
    size_t crash_reports() const {
        size_t n = 0;
        for (const HttpRequest& r : server_.requests())
            if (r.path.find("&source=AppCrash&") != std::string::npos) ++n;
        return n;
    }

    std::vector<std::string> helper_lines() const {
        std::vector<std::string> lines;
        const std::string text = lumivex::test::read_file(dir_ / "helpers");
        size_t start = 0;
        // Takes only lines ended by '\n', so a half-written last line is left out.
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

    // Runs crash_child with the real helper and checks that the crash with
    // `code` is reported within 5 s and that the child ends by `sig`.
    void expect_reported(const std::string& mode, const std::string& code, int sig) {
        // The CLI path is passed as the helper, so the real helper reports the crash.
        GroupRun run({LUMIVEX_CRASH_CHILD, LUMIVEX_CLI_PATH, mode}, env());
        ASSERT_TRUE(run.started());
        // Up to 60 s for the child to start its busy threads and reach the crash.
        ASSERT_TRUE(run.wait_for_output(kCrashingLine, 60000)) << run.output();
        const Clock::time_point crashed = Clock::now();
        // The report must arrive within what is left of 5 s after the crashing line was seen.
        ASSERT_TRUE(server_.wait_for(1, 5000 - ms_since(crashed)))
            << "no report within 5 s of the crash\n"
            << run.output();
        ASSERT_TRUE(run.wait_for_exit(30000)) << "still running\n" << run.output();
        EXPECT_EQ(run.term_signal(), sig) << run.output();
        EXPECT_TRUE(run.wait_for_eof(30000));
        EXPECT_NE(run.output().find(std::string("错误: ") + lumivex::platform::kCrashMessage),
                  std::string::npos)
            << run.output();
        // Exactly one report from a multithreaded child; the first request is then taken to be
        // that report.
        EXPECT_EQ(crash_reports(), 1u);
        const std::string path = server_.requests()[0].path;
        EXPECT_NE(path.find("&source=AppCrash&msg=exceptionCode%3A" + code + "%2C+EIP%3D0x"),
                  std::string::npos)
            << path;
        const std::string opened = lumivex::test::read_file(dir_ / "opened");
        // The opener's file must start with the page URL for this code.
        EXPECT_EQ(opened.rfind(server_.url("/app_crash.asp?v=6.9&ecode=" + code + "&eip=0x"), 0),
                  0u)
            << opened;
    }

    TempDir dir_;
    HttpTestServer server_;
};

}  // namespace

TEST_F(CrashInThreads, NullWriteAmongBusyThreadsIsReported) {
    expect_reported("threads-null", "0xc0000005", SIGSEGV);
}

TEST_F(CrashInThreads, NullReadInsideMallocAmongBusyThreadsIsReported) {
    // The crash happens with malloc's arena lock held by the crashing thread.
    if (kSanitized) GTEST_SKIP() << "AddressSanitizer's allocator replaces the one damaged here";
    expect_reported("threads-malloc-crash", "0xc0000005", SIGSEGV);
}

TEST_F(CrashInThreads, DoubleFreeAmongBusyThreadsIsReported) {
    if (kSanitized) GTEST_SKIP() << "AddressSanitizer reports the double free before glibc can";
    // SIGABRT maps to 0xc0000409, as TextsAndCodes checks.
    expect_reported("threads-double-free", "0xc0000409", SIGABRT);
}

TEST_F(CrashInThreads, MissingHelperStillEndsTheProcessBySignal) {
    // The helper path does not exist, yet the child must still die by SIGSEGV within 5 s and send
    // no request.
    GroupRun run({LUMIVEX_CRASH_CHILD, dir_ / "no-such-helper", "threads-null"}, env());
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_output(kCrashingLine, 60000)) << run.output();
    const Clock::time_point crashed = Clock::now();
    ASSERT_TRUE(run.wait_for_exit(5000)) << "still running 5 s after the crash\n" << run.output();
    EXPECT_LT(ms_since(crashed), 5000);
    EXPECT_EQ(run.term_signal(), SIGSEGV) << run.output();
    EXPECT_TRUE(run.wait_for_eof(10000));
    EXPECT_EQ(server_.requests().size(), 0u);
}

TEST_F(CrashInThreads, CrashingHelperStartsNoFurtherHelper) {
    // The child is its own helper here, and as a helper it installs the crash
    // handler and aborts: that crash must end it without starting another.
    std::map<std::string, std::string> e = env();
    e["LUMIVEX_TEST_HELPER"] = "crash";
    GroupRun run({LUMIVEX_CRASH_CHILD, LUMIVEX_CRASH_CHILD, "threads-null"}, e);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_output(kCrashingLine, 60000)) << run.output();
    const Clock::time_point crashed = Clock::now();
    ASSERT_TRUE(run.wait_for_exit(5000)) << "still running 5 s after the crash\n" << run.output();
    EXPECT_EQ(run.term_signal(), SIGSEGV) << run.output();
    // No helper is left holding the output.
    EXPECT_TRUE(run.wait_for_eof(5000)) << run.output();
    // A pause before counting gives a second helper, if one had been started, time to write its
    // line.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A single line carrying the code and an address shows that one helper ran and that its own
    // crash started no other.
    const std::vector<std::string> lines = helper_lines();
    ASSERT_EQ(lines.size(), 1u) << lumivex::test::read_file(dir_ / "helpers");
    EXPECT_EQ(lines[0].rfind("0xc0000005 0x", 0), 0u) << lines[0];
    EXPECT_LT(ms_since(crashed), 15000);
}

TEST_F(CrashInThreads, CrashesOnSeveralThreadsStartOneHelper) {
    // The helper takes a second: the other threads crash while the first
    // crash is being reported.
    std::map<std::string, std::string> e = env();
    e["LUMIVEX_TEST_HELPER"] = "slow";
    GroupRun run({LUMIVEX_CRASH_CHILD, LUMIVEX_CRASH_CHILD, "threads-all-crash"}, e);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_output(kCrashingLine, 60000)) << run.output();
    ASSERT_TRUE(run.wait_for_exit(30000)) << "still running\n" << run.output();
    EXPECT_EQ(run.term_signal(), SIGSEGV) << run.output();
    EXPECT_TRUE(run.wait_for_eof(30000)) << run.output();
    const std::vector<std::string> lines = helper_lines();
    // Even with crashes on several threads, the log must show one helper start, for the 0xc0000005
    // crash.
    ASSERT_EQ(lines.size(), 1u) << lumivex::test::read_file(dir_ / "helpers");
    EXPECT_EQ(lines[0].rfind("0xc0000005 0x", 0), 0u) << lines[0];
}

TEST(CliService, CheckUpdateAppliesTheReply) {
    TempDir dir;
    // Split on '^', the reply has 24 fields: 0 is "true", 1 is "1", 2 to 16 are empty, 17 to 21
    // hold the five margins, 22 is empty and 23 is "3".
    std::string reply = "true^1";
    for (int i = 2; i <= 16; ++i) reply += "^";
    reply += "^0.12^0.05^0.05^0.05^0.05^^3";
    HttpTestServer server([&](const HttpRequest&) {
        return HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(reply.size()) +
                             "\r\n\r\n" + reply,
                         false, 0};
    });
    auto run = [&](const std::string& service) {
        return lumivex::test::run_process({LUMIVEX_CLI_PATH, "check-update"},
                                          {{"LUMIVEX_SERVICE_URL", service},
                                           {"XDG_CONFIG_HOME", dir / "config"},
                                           {"HOME", dir.path()},
                                           {"TMPDIR", dir.path()}});
    };
    // Pointed at the test server, the CLI asks once and prints the status and both margin lists,
    // filled from fields 17 to 21.
    lumivex::test::ProcessResult r = run(server.url(""));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "status=true\nbuiltin_margins=0.12 0.05 0.05 0.05 0.05\nmargins=0.12 0.05 0.05 0.05 "
              "0.05\n");
    EXPECT_NE(r.err.find("有新版本了"), std::string::npos);
    ASSERT_EQ(server.requests().size(), 1u);
    // The path starts with the check-update page, the fixed version and an os parameter.
    EXPECT_EQ(server.requests()[0].path.rfind("/check_update.asp?v=6.9&os=", 0), 0u);

    // With the service set to "off" it prints status=off, exits 0 and sends nothing, so the count
    // stays 1.
    lumivex::test::ProcessResult off = run("off");
    EXPECT_EQ(off.exit_code, 0);
    EXPECT_EQ(off.out.substr(0, 11), "status=off\n");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(CliService, FailedImageMagickCheckIsReported) {
    TempDir dir;
    HttpTestServer server([](const HttpRequest&) {
        return HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, 0};
    });
    // A copy of the program whose ImageMagick policy forbids PNG.
    const std::string bin =
        std::string(LUMIVEX_CLI_PATH).substr(0, std::string(LUMIVEX_CLI_PATH).rfind('/'));
    lumivex::test::make_dirs(dir / "app/magick");
    lumivex::test::copy_file(LUMIVEX_CLI_PATH, dir / "app/lumivexgif-cli");
    lumivex::test::copy_file(bin + "/magick/thresholds.xml", dir / "app/magick/thresholds.xml");
    // A policy that denies the PNG coder makes the copy's ImageMagick check fail.
    lumivex::test::write_file(
        dir / "app/magick/policy.xml",
        "<policymap><policy domain=\"coder\" rights=\"none\" pattern=\"PNG\"/></policymap>\n");
    lumivex::test::ProcessResult r = lumivex::test::run_process(
        {dir / "app/lumivexgif-cli", "env"}, {{"LUMIVEX_SERVICE_URL", server.url("")},
                                              {"XDG_CONFIG_HOME", dir / "config"},
                                              {"HOME", dir.path()},
                                              {"TMPDIR", dir.path()},
                                              {"DISPLAY", ""}});
    // env exits 1 when the check fails, and the failure is still reported.
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_TRUE(server.wait_for(1, 2000));
    const std::string path = server.requests()[0].path;
    EXPECT_NE(path.find("&source=validateImageMagick&msg="), std::string::npos) << path;
    // The encoded message holds a CR LF followed by "folder: /" (%0D%0A, %3A, '+' and %2F), so the
    // report includes a folder path.
    EXPECT_NE(path.find("%0D%0Afolder%3A+%2F"), std::string::npos) << path;
}
