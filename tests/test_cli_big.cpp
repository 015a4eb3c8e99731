// The largest job the program allows: 1900 frames of 400 x 400 into one GIF.
// Debian's stock ImageMagick policy runs out of pixel cache on far less; ours
// must not. (Not part of the sanitizer run: it only measures resources.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_util.hpp"

using lumivex::test::ProcessResult;
using lumivex::test::run_process;
using lumivex::test::TempDir;

TEST(CliBig, NineteenHundredFramesBuildUnderTheStockPolicy) {
    TempDir dir;
    for (const char* c : {"red", "blue"})
        ASSERT_EQ(run_process({"/usr/bin/convert", "-size", "400x400", std::string("xc:") + c,
                               dir / (std::string(c) + ".png")})
                      .exit_code,
                  0);
    std::vector<std::string> args = {LUMIVEX_CLI_PATH, "gif",     "--quiet", "-o",
                                     dir / "big.gif",  "--delay", "0.05"};
    for (int i = 0; i < 1900; ++i) args.push_back(dir / (i % 2 ? "red.png" : "blue.png"));
    ProcessResult r = run_process(args, {{"XDG_CONFIG_HOME", dir / "config"},
                                         {"HOME", dir.path()},
                                         {"TMPDIR", dir.path()},
                                         {"LUMIVEX_SERVICE_URL", "off"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("cache resources exhausted"), std::string::npos);
    EXPECT_EQ(run_process({"/usr/bin/identify", "-format", "%n\n", dir / "big.gif[0]"}).out, "1\n");
    ProcessResult count =
        run_process({"/usr/bin/identify", "-ping", "-format", ".", dir / "big.gif"});
    EXPECT_EQ(count.out.size(), 1900u);
}
