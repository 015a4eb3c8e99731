// Drives lumivexgif-cli env as a user would, each run with a settings folder of
// its own and the service address off.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/startup.hpp"
#include "support/files.hpp"
#include "tests/test_util.hpp"

using lumivex::test::ProcessResult;
using lumivex::test::run_process;
using lumivex::test::TempDir;

namespace {

// Both come from the build. The program's folder is where the first test expects the magick
// configuration to be found.
const std::string kCli = LUMIVEX_CLI_PATH;
const std::string kBinDir = lumivex::support::parent_of(LUMIVEX_CLI_PATH);

// Splits output into lines and maps the text before the first '=' to everything after it. "a=b=c"
// gives key "a" with value "b=c". Lines without '=' are skipped, and a repeated key keeps its last
// value. A trailing newline ends the loop, because pos moves past out.size().
std::map<std::string, std::string> parse_report(const std::string& out) {
    std::map<std::string, std::string> kv;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(pos, end - pos);
        size_t eq = line.find('=');
        if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
        pos = end + 1;
    }
    return kv;
}

class CliEnv : public ::testing::Test {
  protected:
    ProcessResult env_run(const std::string& cli = kCli,
                          std::map<std::string, std::string> extra = {}) {
        // Each run gets its own config, home and temp folders under the test's TempDir, so no run
        // sees another's settings. The service address is set to off, and both display variables
        // are blanked.
        std::map<std::string, std::string> env = {
            {"XDG_CONFIG_HOME", dir / "config"}, {"HOME", dir / "home"}, {"TMPDIR", dir / "tmp"},
            {"LUMIVEX_SERVICE_URL", "off"},      {"DISPLAY", ""},        {"WAYLAND_DISPLAY", ""}};
        // Entries in extra are applied after the defaults, so a caller can override any of them.
        // An example is the coder path that UnpackedChecks sets.
        for (auto& [k, v] : extra) env[k] = v;
        return run_process({cli, "env"}, env);
    }
    // Built from XDG_CONFIG_HOME as set by env_run. Only the tests that write the file themselves
    // create its folder beforehand.
    std::string settings_file() const { return dir / "config/lumivexgif/LumivexGIF.conf"; }
    // A copy of the program in a folder of our choosing, with or without the
    // ImageMagick configuration beside it.
    std::string install_copy(const std::string& folder, bool with_magick,
                             const std::string& policy = "") {
        // The target folder may contain characters such as '$' that the program inspects, so it is
        // created as given.
        lumivex::test::make_dirs(folder);
        std::string exe = folder + "/lumivexgif-cli";
        lumivex::test::copy_file(kCli, exe);
        if (with_magick) {
            lumivex::test::make_dirs(folder + "/magick");
            lumivex::test::copy_file(kBinDir + "/magick/thresholds.xml",
                                     folder + "/magick/thresholds.xml");
            // An empty policy means the shipped policy.xml is copied unchanged. Any other text
            // replaces it, which is how the self-test is made to fail.
            lumivex::test::write_file(
                folder + "/magick/policy.xml",
                policy.empty() ? lumivex::test::read_file(kBinDir + "/magick/policy.xml") : policy);
        }
        return exe;
    }

    // Only home and tmp are made here. The config folder is left for the program to create on
    // first start.
    void SetUp() override {
        lumivex::test::make_dirs(dir / "home");
        lumivex::test::make_dirs(dir / "tmp");
    }

    TempDir dir;
};

}  // namespace

TEST_F(CliEnv, FirstStartReportsAndWritesDefaultsSecondChangesNothing) {
    ProcessResult r = env_run();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto kv = parse_report(r.out);
    // The report lists folders resolved from the environment that env_run set, not from the real
    // user's account.
    EXPECT_EQ(kv["program_folder"], kBinDir);
    EXPECT_EQ(kv["desktop_folder"], dir / "home");
    EXPECT_EQ(kv["settings_file"], settings_file());
    EXPECT_EQ(kv["magick_config"], kBinDir + "/magick");
    EXPECT_EQ(kv["self_test"], "ok");
    EXPECT_EQ(kv["gif_default_frame_delay"], "0.2");
    EXPECT_EQ(kv["watermark_margin_center_bottom"], "0.15001");
    EXPECT_EQ(kv["mp4_save_quality"], "2");
    EXPECT_EQ(kv["service_url"], "off");
    EXPECT_TRUE(lumivex::support::is_directory(kv["work_folder"]));
    // The file written on first start must match the built-in defaults text byte for byte.
    EXPECT_EQ(lumivex::test::read_file(settings_file()),
              lumivex::platform::first_start_settings_text());

    struct stat before {};
    ASSERT_EQ(::stat(settings_file().c_str(), &before), 0);
    ProcessResult again = env_run();
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, r.out);
    struct stat after {};
    ASSERT_EQ(::stat(settings_file().c_str(), &after), 0);
    // The inode can only stay the same if the file was not replaced. Writing a new file and
    // renaming it over the old one would change it even when the content is identical.
    EXPECT_EQ(after.st_ino, before.st_ino);  // not rewritten
}

TEST_F(CliEnv, BadStoredValuesFallBack) {
    lumivex::test::make_dirs(dir / "config/lumivexgif");
    struct Case {
        std::string delay;
        int32_t margin;
        std::string want_delay;
        std::string want_margin;
        std::string stored_delay;
    };
    // Each case pairs a stored value with what the report should show and what the file should
    // keep. A delay that is not a usable number is reported as 0.2 and read back from the file as
    // 0.2. The margin is reported as a fallback, but the stored number must still equal the value
    // written.
    for (const Case& c : {Case{"abc", 5000, "0.2", "0.06001", "0.2"},
                          Case{"0.123456789", -3, "0.2", "0.06001", "0.2"},
                          Case{"0.35", 0, "0.35", "1e-06", "0.35"}}) {
        // The settings file is rewritten before every case, so the cases do not depend on each
        // other's leftovers.
        lumivex::test::write_file(
            settings_file(), "gif_default_frame_delay=sz:" + c.delay +
                                 "\nwatermark_margin_top=dword:" + std::to_string(c.margin) + "\n");
        ProcessResult r = env_run();
        ASSERT_EQ(r.exit_code, 0) << r.err;
        auto kv = parse_report(r.out);
        EXPECT_EQ(kv["gif_default_frame_delay"], c.want_delay) << c.delay;
        EXPECT_EQ(kv["watermark_margin_top"], c.want_margin) << c.margin;
        // A second reader of the same folder checks what the program left on disk, separately from
        // what it printed.
        lumivex::platform::RegistryStore store(dir / "config/lumivexgif");
        EXPECT_EQ(store.read_text("LumivexGIF", "gif_default_frame_delay", 64), c.stored_delay);
        EXPECT_EQ(store.read_number("LumivexGIF", "watermark_margin_top"), c.margin);
    }
}

TEST_F(CliEnv, ReportsOurHigherImageMagickLimits) {
    ProcessResult r = env_run();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto kv = parse_report(r.out);
    // Debian's stock policy allows 256 MiB of memory and 1 GiB of disk cache.
    EXPECT_GT(std::stoull(kv["magick_memory_limit"]), 256ull << 20);
    // 64ull << 30 is 68719476736 bytes, which is 64 GiB. The disk limit is compared as an exact
    // decimal string.
    EXPECT_EQ(kv["magick_disk_limit"], std::to_string(64ull << 30));
}

TEST_F(CliEnv, UnpackedChecks) {
    struct Case {
        std::string folder;
        bool with_magick;
        std::map<std::string, std::string> env;
        const char* message;  // nullptr: starts normally
    };
    // The first two folders differ only in the case of "Temp". The check must therefore be
    // case-sensitive, since the lowercase path has to start normally.
    const Case cases[] = {
        {dir / "Temp/$Rar0.1/app", true, {}, lumivex::platform::kMessageUnpackedM1},
        {dir / "temp/$Rar0.1/app", true, {}, nullptr},
        {dir / "nomagick", false, {}, lumivex::platform::kMessageUnpackedM3},
        {dir / "nocoder",
         true,
         {{"MAGICK_CODER_MODULE_PATH", dir / "empty"}},
         lumivex::platform::kMessageUnpackedM2},
    };
    for (const Case& c : cases) {
        std::string exe = install_copy(c.folder, c.with_magick);
        ProcessResult r = env_run(exe, c.env);
        if (c.message) {
            EXPECT_EQ(r.exit_code, 1) << c.folder;
            // A refused start writes one line to stderr, with the message after the "提示: " prefix.
            // Nothing goes to stdout and the exit code is 1.
            EXPECT_EQ(r.err, std::string("提示: ") + c.message + "\n") << c.folder;
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_EQ(r.exit_code, 0) << c.folder << r.err;
            // For a copy that starts, the reported program folder must be the copy's folder and
            // not the build folder.
            EXPECT_EQ(parse_report(r.out)["program_folder"], c.folder);
        }
    }
    // The settings were complete before the first check failed.
    EXPECT_TRUE(lumivex::support::file_exists(settings_file()));
}

TEST_F(CliEnv, FailedSelfTestRestartsOnceThenWarnsAndFails) {
    // A policy that forbids the PNG coder makes the self-test fail every time.
    const std::string deny_png =
        "<policymap><policy domain=\"coder\" rights=\"none\" pattern=\"PNG\"/></policymap>\n";
    std::string exe = install_copy(dir / "broken", true, deny_png);
    ProcessResult r = env_run(exe);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // The first run would restart itself once. The test only sees the final outcome: exit 1, empty
    // stdout and the broken-ImageMagick message.
    EXPECT_EQ(r.err, std::string("提示: ") + lumivex::platform::kMessageMagickBroken + "\n");

    // Given the restart argument directly, it does not restart again.
    ProcessResult direct = run_process({exe, "CONFILEIMAGEMAGICKPATHCOMPLETED", "env"},
                                       {{"XDG_CONFIG_HOME", dir / "config"},
                                        {"HOME", dir / "home"},
                                        {"LUMIVEX_SERVICE_URL", "off"}});
    EXPECT_EQ(direct.exit_code, 1);
    EXPECT_EQ(direct.err, r.err);
}

TEST(Cli, VersionHelpAndUsageErrors) {
    ProcessResult v = run_process({kCli, "--version"});
    EXPECT_EQ(v.exit_code, 0);
    // rfind with position 0 only matches at the start, so this checks that the output begins with
    // the program and ImageMagick version lines.
    EXPECT_EQ(v.out.rfind("lumivexgif-cli 6.9\nImageMagick 6.", 0), 0u) << v.out;
    EXPECT_NE(v.out.find("FFmpeg "), std::string::npos);

    ProcessResult h = run_process({kCli, "--help"});
    EXPECT_EQ(h.exit_code, 0);
    EXPECT_NE(h.out.find("env"), std::string::npos);
    EXPECT_EQ(run_process({kCli, "env", "--help"}).exit_code, 0);

    // Exit code 2 is expected for every usage error: no command, an unknown command, and an
    // unknown option to env.
    EXPECT_EQ(run_process({kCli}).exit_code, 2);
    EXPECT_EQ(run_process({kCli, "frobnicate"}).exit_code, 2);
    EXPECT_EQ(run_process({kCli, "env", "--bogus"}).exit_code, 2);
}

TEST_F(CliEnv, ProbePrintsCodeAndDescriptionPerFile) {
    lumivex::test::write_file(dir / "noise.bin", "definitely not a picture");
    // A BMP whose size field is 0: the header gives nothing, ImageMagick does
    // (and names the format as it read it).
    ASSERT_EQ(run_process({"/usr/bin/convert", "-size", "5x4", "xc:red", dir / "a.png"}).exit_code,
              0);
    ASSERT_EQ(run_process({"/usr/bin/convert", "-size", "6x3", "xc:red", "BMP3:" + dir / "b.bmp"})
                  .exit_code,
              0);
    std::string bmp = lumivex::test::read_file(dir / "b.bmp");
    // This zeroes the four bytes at offsets 2 to 5 and leaves the pixel data as it was. bmp.size()
    // is still the real file length, which is what the expected output uses.
    bmp.replace(2, 4, std::string(4, '\0'));
    lumivex::test::write_file(dir / "b.bmp", bmp);

    // The four files cover a good PNG, a BMP with a damaged header, a non-image and a missing
    // path. The run must still exit 0, with one report line per argument in argument order.
    ProcessResult r = run_process(
        {kCli, "probe", dir / "a.png", dir / "b.bmp", dir / "noise.bin", dir / "missing.png"},
        {{"XDG_CONFIG_HOME", dir / "config"},
         {"HOME", dir / "home"},
         {"LUMIVEX_SERVICE_URL", "off"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string size_a = std::to_string(lumivex::support::file_size(dir / "a.png"));
    // Each line is the path, a tab, a numeric code, a tab and a description. The codes are
    // compared verbatim, so any change to them breaks this test.
    EXPECT_EQ(r.out, dir / "a.png" + "\t114\t尺寸: 5 x 4, 类型: PNG 图片, 大小: " + size_a +
                         " 字节\n" + dir / "b.bmp" + "\t116\t尺寸: 6 x 3, 类型: BMP3 图片, 大小: " +
                         std::to_string(bmp.size()) + " 字节\n" + dir / "noise.bin" +
                         "\t-2\t注意: 这不是一个有效的图片\n" + dir / "missing.png" +
                         "\t0\t注意: 这不是一个有效的图片\n");
    // probe with no files is a usage error.
    EXPECT_EQ(run_process({kCli, "probe"}).exit_code, 2);
}

TEST_F(CliEnv, UnreadableSettingsFileIsLeftIntactAndSaidOnce) {
    // Root reads every file: the program runs as another user for this.
    const bool as_root = ::geteuid() == 0;
    if (as_root && !lumivex::support::file_exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs setpriv to run as another user";
    const std::string folder = dir / "config/lumivexgif";
    lumivex::test::make_dirs(folder);
    const std::string content =
        "# lumivexgif settings key; written by the program\ngif_bg_fill_color=dword:2\n"
        "mine=sz:the user's value\n";
    lumivex::test::write_file(settings_file(), content);
    ::chmod(settings_file().c_str(), 0);
    std::vector<std::string> argv = {kCli, "env"};
    if (as_root) {
        // Every folder on the path must belong to the user the program will run as. Otherwise the
        // program could fail for a reason other than the unreadable file.
        for (const std::string& p : {dir.path(), dir / "config", folder, dir / "home", dir / "tmp"})
            ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
        ::chown(settings_file().c_str(), 65534, 65534);
        ::chmod(dir.path().c_str(), 0755);
        argv.insert(argv.begin(),
                    {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    }
    ProcessResult r = run_process(argv, {{"XDG_CONFIG_HOME", dir / "config"},
                                         {"HOME", dir / "home"},
                                         {"TMPDIR", dir / "tmp"},
                                         {"LUMIVEX_SERVICE_URL", "off"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    size_t said = r.err.find("无法读取设置文件：" + settings_file());
    EXPECT_NE(said, std::string::npos) << r.err;
    // Searching again from one character past the first hit shows that the message is printed
    // exactly once in the run.
    EXPECT_EQ(r.err.find("无法读取设置文件", said + 1), std::string::npos) << r.err;
    // The run goes on with the defaults in memory.
    EXPECT_EQ(parse_report(r.out)["gif_bg_fill_color"], "1");
    ::chmod(settings_file().c_str(), 0600);
    EXPECT_EQ(lumivex::test::read_file(settings_file()), content);
}

TEST_F(CliEnv, HostileFilesAreRefusedQuicklyWithLittleMemory) {
    const std::string fixtures = std::string(LUMIVEX_SOURCE_DIR) + "/tests/fixtures/";
    // A FIFO with no writer would block a plain blocking open for reading. Giving it a .png name
    // makes the program try it as an image.
    ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", dir / "config"},
                                                    {"HOME", dir / "home"},
                                                    {"TMPDIR", dir / "tmp"},
                                                    {"LUMIVEX_SERVICE_URL", "off"}};
    // Nobody ever writes into the FIFO: opening it for reading must not wait.
    ProcessResult probe = run_process({kCli, "probe", dir / "fifo.png"}, env);
    EXPECT_EQ(probe.exit_code, 0) << probe.err;
    // The FIFO is reported like a missing file, with code 0, instead of hanging the run.
    EXPECT_EQ(probe.out, dir / "fifo.png" + "\t0\t注意: 这不是一个有效的图片\n");

    ProcessResult gif = run_process({kCli, "gif", "--quiet", "-o", dir / "out.gif",
                                     fixtures + "bomb_30000x30000.png", dir / "fifo.png"},
                                    env);
    EXPECT_EQ(gif.exit_code, 1);
    EXPECT_NE(gif.err.find("图片尺寸过大(30000 x 30000)"), std::string::npos) << gif.err;
    // The run fails on the oversized input, and no partial output file may be left behind.
    EXPECT_FALSE(lumivex::support::file_exists(dir / "out.gif"));

    // A GIF of one pixel on a 12000 x 12000 screen: every frame would be a
    // full screen of 144 million pixels.
    const std::string screen_bomb =
        std::string("GIF89a\xE0\x2E\xE0\x2E\x00\x00\x00", 13) +
        std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x4C\x01\x00\x3B", 16);
    // The file is small on disk. Only the screen size in its header is large.
    lumivex::test::write_file(dir / "screen_bomb.gif", screen_bomb);
    ProcessResult import = run_process(
        {kCli, "import-gif", "--quiet", dir / "screen_bomb.gif", "-d", dir / "frames"}, env);
    EXPECT_EQ(import.exit_code, 1);
    EXPECT_NE(import.err.find("gif动态图的画面尺寸过大(12000 x 12000)，无法导入"),
              std::string::npos)
        << import.err;

    // Decoding either would take gigabytes; refusing them takes what starting takes.
    struct rusage usage {};
    // RUSAGE_CHILDREN reports the largest peak resident size among all children reaped so far,
    // including those from earlier tests in this process. On Linux ru_maxrss is in KiB, so the
    // limit is 400 MiB for every one of them.
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 400 * 1024) << "KiB";
}
