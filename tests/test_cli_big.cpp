// The largest job the program allows: 1900 frames of 400 x 400 into one GIF.
// Debian's stock ImageMagick policy runs out of pixel cache on far less; ours
// must not. (Not part of the sanitizer run: it only measures resources.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.hpp"
#include "tests/test_util.hpp"

using lumivex::test::ProcessResult;
using lumivex::test::run_process;
using lumivex::test::TempDir;

namespace {

void write_red_and_blue(const TempDir& dir) {
    for (const char* c : {"red", "blue"})
        ASSERT_EQ(run_process({"/usr/bin/convert", "-size", "400x400", std::string("xc:") + c,
                               dir / (std::string(c) + ".png")})
                      .exit_code,
                  0);
}

// Peak resident memory in KiB of the command line tool run with `args`.
long peak_kib_of(const TempDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"/usr/bin/time", "-f", "%M", "-o", dir / "peak",
                                    LUMIVEX_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    ProcessResult r = run_process(all, {{"XDG_CONFIG_HOME", dir / "config"},
                                        {"HOME", dir.path()},
                                        {"TMPDIR", dir.path()},
                                        {"LUMIVEX_SERVICE_URL", "off"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return std::stol(lumivex::test::read_file(dir / "peak"));
}

// The same of a GIF build of `frames` frames of 400 x 400, into `out`.
long peak_kib_of_build(const TempDir& dir, int frames, const std::string& out) {
    std::vector<std::string> args = {"gif", "--quiet", "-o", out, "--delay", "0.05"};
    for (int i = 0; i < frames; ++i) args.push_back(dir / (i % 2 ? "red.png" : "blue.png"));
    return peak_kib_of(dir, args);
}

}  // namespace

TEST(CliBig, NineteenHundredFramesBuildUnderTheStockPolicy) {
    TempDir dir;
    write_red_and_blue(dir);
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

TEST(CliBig, MemoryDoesNotGrowWithTheFrameCount) {
    TempDir dir;
    write_red_and_blue(dir);
    const long hundred = peak_kib_of_build(dir, 100, dir / "100.gif");
    const long most = peak_kib_of_build(dir, 1900, dir / "1900.gif");
    EXPECT_LT(most, 1024L * 1024L) << "KiB";
    EXPECT_LT(static_cast<double>(most), 1.2 * static_cast<double>(hundred))
        << hundred << " KiB for 100 frames, " << most << " KiB for 1900";

    // Importing them again: the pictures are laid on one at a time.
    const long hundred_in =
        peak_kib_of(dir, {"import-gif", dir / "100.gif", "-d", dir / "in100", "--quiet"});
    const long most_in =
        peak_kib_of(dir, {"import-gif", dir / "1900.gif", "-d", dir / "in1900", "--quiet"});
    EXPECT_LT(static_cast<double>(most_in), 1.2 * static_cast<double>(hundred_in))
        << hundred_in << " KiB for 100 frames, " << most_in << " KiB for 1900";
    lumivex::support::PtrArray<std::string> files;
    lumivex::support::list_files(nullptr, dir / "in1900", "*.png", files);
    EXPECT_EQ(files.size(), 1900);
}
