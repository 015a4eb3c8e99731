// A child process crashes on purpose; the crash helper reports it to a loopback
// server and opens the crash page.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/crash_handler.hpp"
#include "tests/http_test_server.hpp"
#include "tests/test_util.hpp"

using lumivex::test::HttpReply;
using lumivex::test::HttpRequest;
using lumivex::test::HttpTestServer;
using lumivex::test::TempDir;

TEST(Crash, TextsAndCodes) {
    EXPECT_EQ(lumivex::platform::crash_code_for_signal(SIGSEGV), 0xc0000005u);
    EXPECT_EQ(lumivex::platform::crash_code_for_signal(SIGBUS), 0xc0000005u);
    EXPECT_EQ(lumivex::platform::crash_code_for_signal(SIGFPE), 0xc0000094u);
    EXPECT_EQ(lumivex::platform::crash_code_for_signal(SIGILL), 0xc000001du);
    EXPECT_EQ(lumivex::platform::crash_code_for_signal(SIGABRT), 0xc0000409u);
    EXPECT_EQ(lumivex::platform::crash_report_text(0xc0000005u, 0x401a2b),
              "exceptionCode:0xc0000005, EIP=0x401a2b");
    EXPECT_EQ(lumivex::platform::crash_page_url("http://s.example/", 0xc0000005u, 0x10),
              "http://s.example/app_crash.asp?v=6.9&ecode=0xc0000005&eip=0x10&");
    EXPECT_EQ(lumivex::platform::crash_page_url("off", 1, 2), "");
}

TEST(Crash, ChildCrashIsReportedAndThePageOpened) {
    TempDir dir;
    HttpTestServer server([](const HttpRequest&) {
        return HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, 0};
    });
    lumivex::test::make_dirs(dir / "bin");
    lumivex::test::write_file(dir / "bin/xdg-mime", "#!/bin/sh\nexit 0\n");
    lumivex::test::write_file(dir / "bin/xdg-open",
                              "#!/bin/sh\necho \"$@\" > \"" + dir / "opened" + "\"\n");
    chmod((dir / "bin/xdg-mime").c_str(), 0755);
    chmod((dir / "bin/xdg-open").c_str(), 0755);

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
    EXPECT_NE(path.find("&source=AppCrash&msg=exceptionCode%3A0xc0000005%2C+EIP%3D0x"),
              std::string::npos)
        << path;
    std::string opened;
    for (int i = 0; i < 200 && opened.empty(); ++i) {
        usleep(10 * 1000);
        opened = lumivex::test::read_file(dir / "opened");
    }
    const std::string page = server.url("/app_crash.asp?v=6.9&ecode=0xc0000005&eip=0x");
    EXPECT_EQ(opened.rfind(page, 0), 0u) << opened;
    EXPECT_EQ(opened.back() == '\n' ? opened[opened.size() - 2] : opened.back(), '&');
}

TEST(CliService, CheckUpdateAppliesTheReply) {
    TempDir dir;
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
    lumivex::test::ProcessResult r = run(server.url(""));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "status=true\nbuiltin_margins=0.12 0.05 0.05 0.05 0.05\nmargins=0.12 0.05 0.05 0.05 "
              "0.05\n");
    EXPECT_NE(r.err.find("有新版本了"), std::string::npos);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path.rfind("/check_update.asp?v=6.9&os=", 0), 0u);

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
    lumivex::test::write_file(
        dir / "app/magick/policy.xml",
        "<policymap><policy domain=\"coder\" rights=\"none\" pattern=\"PNG\"/></policymap>\n");
    lumivex::test::ProcessResult r = lumivex::test::run_process(
        {dir / "app/lumivexgif-cli", "env"}, {{"LUMIVEX_SERVICE_URL", server.url("")},
                                              {"XDG_CONFIG_HOME", dir / "config"},
                                              {"HOME", dir.path()},
                                              {"TMPDIR", dir.path()},
                                              {"DISPLAY", ""}});
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_TRUE(server.wait_for(1, 2000));
    const std::string path = server.requests()[0].path;
    EXPECT_NE(path.find("&source=validateImageMagick&msg="), std::string::npos) << path;
    EXPECT_NE(path.find("%0D%0Afolder%3A+%2F"), std::string::npos) << path;
}
