// Two copies of lumivexgif-cli at once, sharing one program folder and so one
// work folder: each keeps its own frames, and each cleans up after itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"
#include "support/text.hpp"
#include "tests/test_util.hpp"

using lumivex::test::names_in;
using lumivex::test::ProcessResult;
using lumivex::test::run_process;
using lumivex::test::TempDir;

namespace {

// Each test gets its own TempDir holding a private copy of the CLI under app/, so the work folder
// app/temp is shared only by the runs inside one test.
class CliInstances : public ::testing::Test {
  protected:
    // Builds the copied program with its two magick files, an empty home, four 80x60 single-colour
    // PNGs named by colour, and two five-frame 40x30 GIFs.
    void SetUp() override {
        // A program folder of its own, so its work folder is this test's alone.
        const std::string bin = lumivex::support::parent_of(LUMIVEX_CLI_PATH);
        lumivex::test::make_dirs(dir / "app/magick");
        lumivex::test::copy_file(LUMIVEX_CLI_PATH, cli_);
        for (const char* f : {"policy.xml", "thresholds.xml"})
            lumivex::test::copy_file(bin + "/magick/" + f, dir / (std::string("app/magick/") + f));
        lumivex::test::make_dirs(dir / "home");
        const char* colours[] = {"red", "green", "blue", "yellow"};
        for (const char* c : colours)
            convert({"-size", "80x60", std::string("xc:") + c, dir / (std::string(c) + ".png")});
        // a.gif and b.gif differ in the colour of every frame and in delay (10 against 20), so no
        // frame of one import matches a frame of the other.
        convert({"-delay", "10", "-size", "40x30", "xc:red", "xc:green", "xc:blue", "xc:white",
                 "xc:black", dir / "a.gif"});
        convert({"-delay", "20", "-size", "40x30", "xc:cyan", "xc:magenta", "xc:yellow", "xc:gray",
                 "xc:orange", dir / "b.gif"});
    }
    // A non-zero exit fails the test, but an ASSERT inside a helper returns only from the helper,
    // so SetUp goes on to the next image.
    void convert(std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/convert");
        ASSERT_EQ(run_process(args).exit_code, 0);
    }
    // Config, home and TMPDIR all point into the test folder and the service URL is "off", so a
    // run reads no real settings and contacts no service.
    ProcessResult cli(std::vector<std::string> args) {
        args.insert(args.begin(), cli_);
        return run_process(args, {{"XDG_CONFIG_HOME", dir / "config"},
                                  {"HOME", dir / "home"},
                                  {"TMPDIR", dir.path()},
                                  {"LUMIVEX_SERVICE_URL", "off"}});
    }
    // Runs both at the same moment.
    std::pair<ProcessResult, ProcessResult> together(const std::vector<std::string>& a,
                                                     const std::vector<std::string>& b) {
        // Each thread writes only its own result through a reference, and both joins finish before
        // the copy out. Starting the threads back to back is what lets the two processes overlap.
        ProcessResult ra, rb;
        std::thread ta([&] { ra = cli(a); });
        std::thread tb([&] { rb = cli(b); });
        ta.join();
        tb.join();
        return {ra, rb};
    }
    // The pixels of every frame file an import listed, in order.
    std::vector<std::string> frame_signatures(const std::string& listing) {
        std::vector<std::string> out;
        size_t pos = 0;
        while (pos < listing.size()) {
            size_t end = listing.find('\n', pos);
            if (end == std::string::npos) end = listing.size();
            const std::string line = listing.substr(pos, end - pos);
            // Steps past the newline; after a last line that has no newline, pos becomes size()+1
            // and the loop ends.
            pos = end + 1;
            const size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;
            out.push_back(
                run_process({"/usr/bin/identify", "-format", "%#", line.substr(0, tab)}).out +
                line.substr(tab));
        }
        return out;
    }
    TempDir dir;
    // Declared after dir so that dir is built first, because this initializer reads its path.
    std::string cli_ = dir / "app/lumivexgif-cli";
};

}  // namespace

TEST_F(CliInstances, ParallelTransitionBuildsKeepTheirOwnFrames) {
    const std::vector<std::string> a = {"gif",           "--quiet",         "--transitions", "3",
                                        dir / "red.png", dir / "green.png", dir / "blue.png"};
    const std::vector<std::string> b = {
        "gif",          "--quiet", "--transitions", "3", dir / "yellow.png", dir / "blue.png",
        dir / "red.png"};
    // Puts "-o out" right after "gif", so each run writes its own output file.
    auto with_out = [](std::vector<std::string> args, const std::string& out) {
        args.insert(args.begin() + 1, {"-o", out});
        return args;
    };
    ASSERT_EQ(cli(with_out(a, dir / "serial_a.gif")).exit_code, 0);
    ASSERT_EQ(cli(with_out(b, dir / "serial_b.gif")).exit_code, 0);
    const std::string want_a = lumivex::test::read_file(dir / "serial_a.gif");
    const std::string want_b = lumivex::test::read_file(dir / "serial_b.gif");
    // The two serial results must differ, or frames crossing between the parallel runs could go
    // unnoticed.
    ASSERT_NE(want_a, want_b);

    // Each round's outputs must match the serial runs byte for byte.
    for (int round = 0; round < 5; ++round) {
        auto [ra, rb] = together(with_out(a, dir / "a.out.gif"), with_out(b, dir / "b.out.gif"));
        ASSERT_EQ(ra.exit_code, 0) << ra.err;
        ASSERT_EQ(rb.exit_code, 0) << rb.err;
        EXPECT_EQ(lumivex::test::read_file(dir / "a.out.gif"), want_a) << "round " << round;
        EXPECT_EQ(lumivex::test::read_file(dir / "b.out.gif"), want_b) << "round " << round;
    }
    // Every run took its subfolder and its transition frames away with it.
    for (const std::string& name : names_in(dir / "app/temp"))
        EXPECT_FALSE(lumivex::support::starts_with(name, "run-")) << name;
}

TEST_F(CliInstances, ParallelGifImportsIntoOneFolderKeepTheirOwnFrames) {
    const std::string frames = dir / "frames";
    const ProcessResult serial_a = cli({"import-gif", "--quiet", dir / "a.gif", "-d", frames});
    const ProcessResult serial_b = cli({"import-gif", "--quiet", dir / "b.gif", "-d", frames});
    ASSERT_EQ(serial_a.exit_code, 0) << serial_a.err;
    ASSERT_EQ(serial_b.exit_code, 0) << serial_b.err;
    const std::vector<std::string> want_a = frame_signatures(serial_a.out);
    const std::vector<std::string> want_b = frame_signatures(serial_b.out);
    ASSERT_EQ(want_a.size(), 5u);
    ASSERT_EQ(want_b.size(), 5u);

    // Two serial imports and ten parallel ones at five frames each make the 60 files counted at
    // the end; any name reused by two runs leaves fewer.
    for (int round = 0; round < 5; ++round) {
        auto [ra, rb] = together({"import-gif", "--quiet", dir / "a.gif", "-d", frames},
                                 {"import-gif", "--quiet", dir / "b.gif", "-d", frames});
        ASSERT_EQ(ra.exit_code, 0) << ra.err;
        ASSERT_EQ(rb.exit_code, 0) << rb.err;
        EXPECT_EQ(frame_signatures(ra.out), want_a) << "round " << round;
        EXPECT_EQ(frame_signatures(rb.out), want_b) << "round " << round;
    }
    // Six runs of five frames each, none written over another.
    EXPECT_EQ(names_in(frames).size(), 60u);
}

TEST_F(CliInstances, SavedProjectKeepsItsTransitionFramesBesideIt) {
    lumivex::test::make_dirs(dir / "proj");
    ProcessResult first =
        cli({"gif", "--quiet", "-o", dir / "a.gif", "--transitions", "2", "--save-project",
             dir / "proj/p.lvproj", dir / "red.png", dir / "blue.png"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    // The transition frames were copied beside the project...
    EXPECT_EQ(names_in(dir / "proj/p.frames").size(), 4u);  // 2 after each frame
    const std::string project = lumivex::test::read_file(dir / "proj/p.lvproj");
    // The project must refer to the copies through a path that starts with p.frames/, beside the
    // project file.
    EXPECT_NE(project.find("\"p.frames/"), std::string::npos) << project;
    // ...so the project builds the same GIF after the work folder is gone.
    lumivex::test::remove_tree(dir / "app/temp");
    ProcessResult again =
        cli({"gif", "--quiet", "-o", dir / "b.gif", "--project", dir / "proj/p.lvproj"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    // The rebuilt GIF must be byte-identical to the one written when the project was saved.
    EXPECT_EQ(lumivex::test::read_file(dir / "a.gif"), lumivex::test::read_file(dir / "b.gif"));
}
