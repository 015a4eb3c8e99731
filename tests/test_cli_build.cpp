// lumivexgif-cli gif, mp4, webp and apng driven as a user would, checked with ImageMagick's
// identify and FFmpeg's ffprobe.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "tests/test_util.hpp"

using lumivex::test::ProcessResult;
using lumivex::test::run_process;
using lumivex::test::TempDir;

namespace {

const std::string kCli = LUMIVEX_CLI_PATH;

// An animated GIF of n frames of 2 x 2 pixels, written byte by byte: ImageMagick
// takes minutes to write a GIF of thousands of frames.
std::string tiny_animated_gif(int n) {
    std::string g = "GIF89a";
    g += std::string("\x02\x00\x02\x00\x80\x00\x00", 7);  // screen, 2-colour table
    g += std::string("\xff\x00\x00\x00\x00\xff", 6);      // red, blue
    g += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    // LZW with 2-bit pixels: clear (4) before each of the 4 pixels keeps every
    // code at 3 bits, then the end code (5).
    const int codes[] = {4, 1, 4, 1, 4, 1, 4, 1, 5};
    std::string data;
    unsigned bits = 0, count = 0;
    for (int c : codes) {
        bits |= static_cast<unsigned>(c) << count;
        count += 3;
        while (count >= 8) {
            data.push_back(static_cast<char>(bits & 0xff));
            bits >>= 8;
            count -= 8;
        }
    }
    if (count > 0) data.push_back(static_cast<char>(bits & 0xff));
    for (int i = 0; i < n; ++i) {
        g += std::string("\x21\xf9\x04\x00\x05\x00\x00\x00", 8);  // delay 5
        g += std::string(",\x00\x00\x00\x00\x02\x00\x02\x00\x00", 10);
        g += '\x02';
        g += static_cast<char>(data.size());
        g += data;
        g += '\0';
    }
    g += ';';
    return g;
}

class CliBuild : public ::testing::Test {
  protected:
    void SetUp() override {
        lumivex::test::make_dirs(dir / "home");
        for (const char* c : {"red", "green", "blue"})
            convert({"-size", "80x60", std::string("xc:") + c, dir / (std::string(c) + ".png")});
        convert({"-delay", "10", "-size", "8x8", "xc:red", "xc:blue", dir / "anim.gif"});
    }
    void convert(std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/convert");
        ASSERT_EQ(run_process(args).exit_code, 0);
    }
    std::map<std::string, std::string> env() {
        return {{"XDG_CONFIG_HOME", dir / "config"},
                {"HOME", dir / "home"},
                {"TMPDIR", dir.path()},
                {"LUMIVEX_SERVICE_URL", "off"}};
    }
    ProcessResult cli(std::vector<std::string> args) {
        args.insert(args.begin(), kCli);
        return run_process(args, env());
    }
    std::string identify(const std::string& format, const std::string& file) {
        return run_process({"/usr/bin/identify", "-format", format, file}).out;
    }
    std::string frame(const char* name) { return dir / name; }
    // Starts argv with this test's environment, stdout to /dev/null; `err_fd`
    // reads its stderr. The pid, or -1.
    pid_t start_with_stderr(std::vector<std::string> argv, int* err_fd) {
        int err_pipe[2];
        if (pipe(err_pipe) != 0) return -1;
        const pid_t pid = fork();
        if (pid == 0) {
            for (const auto& [k, v] : env()) setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> args;
            for (std::string& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            dup2(err_pipe[1], 2);
            close(err_pipe[0]);
            close(err_pipe[1]);
            freopen("/dev/null", "w", stdout);
            execv(args[0], args.data());
            _exit(127);
        }
        close(err_pipe[1]);
        *err_fd = err_pipe[0];
        return pid;
    }
    // What the stream gives until `text` appears in it, or to its end when
    // `text` is empty or never comes.
    static std::string read_until(int fd, const std::string& text) {
        std::string got;
        char buf[512];
        ssize_t n;
        while ((text.empty() || got.find(text) == std::string::npos) &&
               (n = read(fd, buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
        return got;
    }

    TempDir dir;
};

}  // namespace

TEST_F(CliBuild, GifWithEveryKindOfOption) {
    ProcessResult r = cli({"gif",
                           "-o",
                           dir / "out",
                           "--size",
                           "64x48",
                           "--loop",
                           "2",
                           "--colors",
                           "64",
                           "--delay",
                           "0.3",
                           "--text",
                           "你好",
                           "--text-color",
                           "2",
                           "--transitions",
                           "1",
                           "--background",
                           "black",
                           frame("red.png"),
                           frame("blue.png")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, dir / "out.gif" + "\n");
    // Two frames, each followed by one cross-fade of 0.1 s.
    EXPECT_EQ(identify("%T,", dir / "out.gif"), "30,10,30,10,");
    EXPECT_EQ(identify("%[fx:page.width]x%[fx:page.height] ", dir / "out.gif").substr(0, 6),
              "64x48 ");
    EXPECT_EQ(identify("%[fx:w==64 && h==48]", dir / "out.gif[0]"), "1");
    EXPECT_NE(lumivex::test::read_file(dir / "out.gif").find("NETSCAPE2.0"), std::string::npos);
    // Not a terminal: one line per phase.
    EXPECT_NE(r.err.find("加载图片\n处理图片\n正在生成gif动态图..."), std::string::npos) << r.err;

    ProcessResult quiet = cli({"gif", "-o", dir / "q.gif", "--quiet", frame("red.png")});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.err, "");
}

TEST_F(CliBuild, RefusedFramesAreReportedAndTheRestBuilt) {
    // A PNG header in front of nothing: the probe passes, the thumbnail fails.
    std::string broken = lumivex::test::read_file(frame("red.png")).substr(0, 40);
    lumivex::test::write_file(dir / "broken.png", broken);
    // The damaged picture after the first: the build itself meets it.
    ProcessResult r = cli({"gif", "-o", dir / "out.GIF", frame("missing.png"), frame("anim.gif"),
                           frame("green.png"), frame("broken.png"), frame("red.png")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, dir / "out.GIF" + "\n");
    EXPECT_NE(
        r.err.find("提示: 图片读取失败:文件不存在，可能已被删除或移动。 " + frame("missing.png")),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("提示: gif动态图, 请先用 lumivexgif-cli import-gif 把它拆成图片: " +
                         frame("anim.gif")),
              std::string::npos);
    // The site is named by its host, also with the service off.
    EXPECT_NE(r.err.find("提示: 图片读取失败@生成缩略图: " + frame("broken.png") +
                         " - - -> 请进入官方网站(www.lumivexgif.com)联系我们的客服。"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(identify("%T,", dir / "out.GIF"), "20,20,");

    // The same message wherever the damaged picture is met: as the first
    // picture (it gives the size), when the pictures are checked as they are
    // added (a project is written), and by the build (its frames optimised,
    // coded by us, or whole).
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--save-project", dir / "p.lvproj"},
          std::vector<std::string>{"--size", "40x30"},
          std::vector<std::string>{"--smaller-file", "on"},
          std::vector<std::string>{"--background", "deghost"}}) {
        for (bool first : {true, false}) {
            std::vector<std::string> args = {"gif", "-o", dir / "one.gif"};
            args.insert(args.end(), options.begin(), options.end());
            if (first) args.push_back(frame("broken.png"));
            args.push_back(frame("green.png"));
            if (!first) args.push_back(frame("broken.png"));
            args.push_back(frame("red.png"));
            ProcessResult one = cli(args);
            std::string said;
            for (const std::string& a : args) said += a + " ";
            SCOPED_TRACE(said);
            ASSERT_EQ(one.exit_code, 0) << one.err;
            EXPECT_NE(one.err.find("提示: 图片读取失败@生成缩略图: " + frame("broken.png")),
                      std::string::npos)
                << one.err;
            EXPECT_EQ(identify("%T,", dir / "one.gif"), "20,20,");
            EXPECT_EQ(identify("%wx%h,", dir / "one.gif").substr(0, 6),
                      options.size() == 2 && options[0] == "--size" ? "40x30," : "80x60,");
        }
    }

    ProcessResult none = cli({"gif", "-o", dir / "none.gif", frame("missing.png")});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_FALSE(lumivex::support::file_exists(dir / "none.gif"));
    // Every picture damaged, none of them first to give the size: the build
    // leaves them all out and says there is nothing to build.
    lumivex::test::copy_file(dir / "broken.png", dir / "broken2.png");
    none = cli({"gif", "-o", dir / "none.gif", "--size", "40x30", frame("broken.png"),
                dir / "broken2.png"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_NE(none.err.find("没有可以生成gif动态图的图片。"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("图片读取失败@生成缩略图: " + dir / "broken2.png"), std::string::npos)
        << none.err;
    EXPECT_FALSE(lumivex::support::file_exists(dir / "none.gif"));
}

TEST_F(CliBuild, HelpListsOnlyWhatTheCommandTakesAndDashDashEndsOptions) {
    const std::string gif_help = cli({"gif", "--help"}).out;
    const std::string mp4_help = cli({"mp4", "--help"}).out;
    for (const char* option : {"--quality", "--profile"}) {
        EXPECT_EQ(gif_help.find(option), std::string::npos) << option;
        EXPECT_NE(mp4_help.find(option), std::string::npos) << option;
    }
    // A frame whose name starts with '-', given by its relative name.
    lumivex::test::copy_file(frame("red.png"), dir / "-red.png");
    ProcessResult here = run_process(
        {"/bin/sh", "-c",
         "cd '" + dir.path() + "' && '" + kCli + "' gif --quiet -o dash.gif -- -red.png"},
        env());
    EXPECT_EQ(here.exit_code, 0) << here.err;
    EXPECT_EQ(identify("%wx%h", dir / "dash.gif"), "80x60");
    // A folder for listed frames may hold no line breaks or tabs.
    ProcessResult tab = cli({"import-gif", "--quiet", "--", dir / "anim.gif", "-d", "x"});
    EXPECT_EQ(tab.exit_code, 2);  // "--" takes the one input, nothing after it
    ProcessResult lined = cli({"import-gif", dir / "anim.gif", "-d", dir / "a\nb"});
    EXPECT_EQ(lined.exit_code, 1);
    EXPECT_NE(lined.err.find("文件夹路径中不能含有制表符或换行符"), std::string::npos);
    EXPECT_FALSE(lumivex::support::is_directory(dir / "a\nb"));
}

TEST_F(CliBuild, UsageErrors) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"gif", frame("red.png")},
          {"gif", "-o", dir / "x.gif"},
          {"gif", "-o", dir / "x.gif", "--colors", "300", frame("red.png")},
          {"gif", "-o", dir / "x.gif", "--quality", "2", frame("red.png")},
          {"gif", "-o", dir / "x.gif", "--size", "10x10", frame("red.png")},
          {"mp4", "-o", dir / "x.mp4", "--profile", "extreme", frame("red.png")},
          {"gif", "-o", dir / "x.gif", "--smaller-file", "yes", frame("red.png")},
          {"mp4", "-o", dir / "x.mp4", "--smaller-file", "on", frame("red.png")},
          {"gif", "-o", dir / "x.gif", "--font", "No Such Font", frame("red.png")},
          {"gif", "-o", dir / "x.gif", "--delay"},
          // Longer than a GIF's 65535 hundredths: refused, never wrapped.
          {"gif", "-o", dir / "x.gif", "--delay", "656", frame("red.png")},
          // A folder, or a name that is only the extension.
          {"gif", "-o", dir / "out/", frame("red.png")},
          {"gif", "-o", dir.path(), frame("red.png")},
          {"gif", "-o", dir / "out/.gif", frame("red.png")}}) {
        ProcessResult r = cli(args);
        EXPECT_EQ(r.exit_code, 2) << args[args.size() - 2] << " " << args.back() << r.err;
        // Said in Chinese, under a Chinese help.
        EXPECT_NE(r.err.find("（帮助: lumivexgif-cli"), std::string::npos) << r.err;
    }
    EXPECT_NE(
        cli({"gif", "-o", dir / "x.gif", "--delay", "656", frame("red.png")}).err.find("655.35"),
        std::string::npos);
    EXPECT_FALSE(lumivex::support::file_exists(dir / "x.gif"));
    EXPECT_FALSE(lumivex::support::is_directory(dir / "out"));
    // 655.35 itself is the longest delay: written as 65535 hundredths.
    ASSERT_EQ(cli({"gif", "--quiet", "-o", dir / "long.gif", "--delay", "655.35", frame("red.png"),
                   frame("blue.png")})
                  .exit_code,
              0);
    EXPECT_EQ(identify("%T,", dir / "long.gif"), "65535,65535,");
    EXPECT_EQ(cli({"gif", "--help"}).exit_code, 0);
}

TEST_F(CliBuild, FrameOperationsInTheOrderGiven) {
    // The middle pixel's colour of every frame as shown (a frame may only
    // say what changed), and every frame's delay.
    auto colours = [&](const std::string& gif) {
        return run_process(
                   {"/usr/bin/convert", gif, "-coalesce", "-format", "%[hex:p{40,30}] ", "info:"})
            .out;
    };
    const std::string r = frame("red.png"), g = frame("green.png"), b = frame("blue.png");
    const std::string R = "FF0000 ", G = "008000 ", B = "0000FF ";
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> frames;
        std::string colours;
        std::string delays;
    };
    for (const Case& c : std::vector<Case>{
             {{"--reverse"}, {r, g, b}, B + G + R, "20 20 20 "},
             {{"--yoyo"}, {r, g, b}, R + G + B + G, "20 20 20 20 "},
             {{"--delay", "0.4", "--speed", "2"}, {r, g}, R + G, "20 20 "},
             // Never below 0.02 s, rounded to hundredths; slower up to 4 times.
             {{"--delay", "0.05", "--speed", "4"}, {r, g}, R + G, "2 2 "},
             {{"--delay", "0.1", "--speed", "0.25"}, {r, g}, R + G, "40 40 "},
             // Repeated pictures merge, their times added; not across a change.
             {{"--delay", "0.3", "--drop-duplicates"}, {r, r, g}, R + G, "60 30 "},
             {{"--delay", "0.1", "--drop-duplicates"}, {r, g, g, g, r}, R + G + R, "10 30 10 "},
             // In the order given: r g g becomes r g g g, then r and one g.
             {{"--yoyo", "--drop-duplicates"}, {r, g, g}, R + G, "20 60 "},
             // In the order given: yoyo then reverse differs from reverse then yoyo.
             {{"--yoyo", "--reverse"}, {r, g, b}, G + B + G + R, "20 20 20 20 "},
             {{"--reverse", "--yoyo"}, {r, g, b}, B + G + R + G, "20 20 20 20 "},
         }) {
        std::vector<std::string> args = {"gif", "--quiet", "-o", dir / "ops.gif"};
        if (std::find(c.options.begin(), c.options.end(), "--delay") == c.options.end())
            args.insert(args.end(), {"--delay", "0.2"});
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), c.frames.begin(), c.frames.end());
        const ProcessResult run = cli(args);
        ASSERT_EQ(run.exit_code, 0) << c.options[0] << run.err;
        EXPECT_EQ(colours(dir / "ops.gif"), c.colours) << c.options[0];
        EXPECT_EQ(identify("%T ", dir / "ops.gif"), c.delays) << c.options[0];
    }
    // A crop of the composed frames: the output is its size, in GIF, MP4
    // and a saved project alike.
    const std::string sq = dir / "sq.png";
    convert({"-size", "200x200", "xc:red", "-fill", "blue", "-draw", "rectangle 10,20 59,59", sq});
    ASSERT_EQ(cli({"gif", "--quiet", "-o", dir / "crop.gif", "--crop", "50x40+10+20",
                   "--save-project", dir / "crop.lvproj", sq, sq})
                  .exit_code,
              0);
    EXPECT_EQ(run_process({"/usr/bin/convert", dir / "crop.gif", "-coalesce", "-format",
                           "%wx%h %[hex:p{0,0}] %[hex:p{49,39}] ", "info:"})
                  .out,
              "50x40 0000FF 0000FF 50x40 0000FF 0000FF ");
    ASSERT_EQ(cli({"gif", "--quiet", "-o", dir / "again.gif", "--project", dir / "crop.lvproj"})
                  .exit_code,
              0);
    EXPECT_TRUE(lumivex::test::read_file(dir / "again.gif") ==
                lumivex::test::read_file(dir / "crop.gif"));
    ASSERT_EQ(
        cli({"mp4", "--quiet", "-o", dir / "crop.mp4", "--crop", "50x40+10+20", sq, sq}).exit_code,
        0);
    EXPECT_EQ(run_process({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                           "stream=width,height", "-of", "csv=p=0", dir / "crop.mp4"})
                  .out,
              "50,40\n");
    // A size of 0, a rectangle leaving the frame, or no corner: wrong usage.
    for (const char* crop : {"0x40+0+0", "50x40+160+0", "50x40", "50x40+-1+0"}) {
        const ProcessResult run = cli({"gif", "-o", dir / "bad.gif", "--crop", crop, sq});
        EXPECT_EQ(run.exit_code, 2) << crop << run.err;
        EXPECT_NE(run.err.find("--crop"), std::string::npos) << run.err;
    }
    for (const char* speed : {"0", "0.2", "4.5", "fast", "-1"}) {
        const ProcessResult run = cli({"gif", "-o", dir / "bad.gif", "--speed", speed, r});
        EXPECT_EQ(run.exit_code, 2) << speed;
        EXPECT_NE(run.err.find("--speed"), std::string::npos) << run.err;
    }
    EXPECT_FALSE(lumivex::support::file_exists(dir / "bad.gif"));
}

TEST_F(CliBuild, DelaysAreWrittenShortAndReadWithAPoint) {
    // A German user's environment changes nothing: "0.35" is the number, a
    // comma is refused.
    std::map<std::string, std::string> german = env();
    german["LC_ALL"] = lumivex::test::kCommaLocale;
    ProcessResult r =
        run_process({kCli, "gif", "-o", dir / "a.gif", "--delay", "0.35", "--transitions", "4",
                     "--save-project", dir / "p.lvproj", frame("red.png"), frame("green.png")},
                    german);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string project = lumivex::test::read_file(dir / "p.lvproj");
    // The frames' delay, and the transitions' float 0.07f as "0.07".
    EXPECT_NE(project.find("\"delay\": 0.35,"), std::string::npos) << project;
    EXPECT_NE(project.find("\"delay\": 0.07,"), std::string::npos) << project;
    EXPECT_EQ(project.find("0000"), std::string::npos) << project;
    // Four fades after each frame.
    EXPECT_EQ(identify("%T ", dir / "a.gif"), "35 7 7 7 7 35 7 7 7 7 ");
    EXPECT_EQ(
        run_process({kCli, "gif", "-o", dir / "b.gif", "--delay", "0,35", frame("red.png")}, german)
            .exit_code,
        2);
}

TEST_F(CliBuild, SavedProjectRebuildsTheSameGif) {
    ProcessResult first = cli({"gif", "-o", dir / "a.gif", "--size", "first", "--uniformity", "50",
                               "--text", "项目", "--save-project", dir / "p.lvproj",
                               frame("red.png"), frame("green.png"), frame("blue.png")});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    ProcessResult again = cli({"gif", "-o", dir / "b.gif", "--project", dir / "p.lvproj"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(lumivex::test::read_file(dir / "a.gif"), lumivex::test::read_file(dir / "b.gif"));
    EXPECT_EQ(cli({"gif", "-o", dir / "c.gif", "--project", dir / "missing.lvproj"}).exit_code, 1);
}

TEST_F(CliBuild, ProjectFramesPassTheChecksOfAddedImages) {
    // 2500 frames of one small picture, and two entries that are no pictures.
    convert({"-size", "8x8", "xc:red", dir / "tiny.png"});
    lumivex::test::write_file(dir / "notes.png", "not a picture");
    std::string frames = "{\"path\":\"notes.png\",\"delay\":0.1},";
    frames += "{\"path\":\"anim.gif\",\"delay\":0.1}";
    for (int i = 0; i < 2500; ++i) frames += ",{\"path\":\"tiny.png\",\"delay\":0.05}";
    lumivex::test::write_file(
        dir / "big.lvproj",
        "{\"version\":1,\"frames\":[" + frames + "],\"output\":{\"size\":\"16x16\",\"colors\":9}}");
    ProcessResult r =
        cli({"gif", "--quiet", "-o", dir / "big.gif", "--project", dir / "big.lvproj"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("无法识别的图片: " + dir / "notes.png"), std::string::npos) << r.err;
    EXPECT_NE(
        r.err.find("gif动态图, 请先用 lumivexgif-cli import-gif 把它拆成图片: " + dir / "anim.gif"),
        std::string::npos);
    const size_t limit = r.err.find("最多可以添加 1900 张图片");
    EXPECT_NE(limit, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("最多可以添加", limit + 1), std::string::npos);
    EXPECT_EQ(identify("%n\n", dir / "big.gif").substr(0, 5), "1900\n");
}

TEST_F(CliBuild, Mp4QualityAndProfileReachTheEncoder) {
    ProcessResult r = cli({"mp4", "-o", dir / "v", "--quality", "4", "--profile", "baseline",
                           "--delay", "0.5", frame("red.png"), frame("green.png")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, dir / "v.mp4" + "\n");
    ProcessResult p = run_process({"/usr/bin/ffprobe", "-v", "error", "-count_frames",
                                   "-show_entries", "stream=profile,width,height,nb_read_frames",
                                   "-of", "default=nw=1", dir / "v.mp4"});
    EXPECT_EQ(p.out, "profile=Constrained Baseline\nwidth=80\nheight=60\nnb_read_frames=25\n");
    EXPECT_NE(lumivex::test::read_file(dir / "v.mp4").find("qpmax=35"), std::string::npos);
}

TEST_F(CliBuild, InterruptInTheMiddleEndsAtOnceWithoutWritingTheGif) {
    // Big enough that the build takes seconds.
    std::vector<std::string> args = {kCli, "gif", "-o", dir / "big.gif", "--size", "960x720"};
    for (int i = 0; i < 150; ++i) args.push_back(frame(i % 2 ? "red.png" : "blue.png"));
    int err_fd = -1;
    const pid_t pid = start_with_stderr(args, &err_fd);
    ASSERT_GT(pid, 0);
    // Progress lines name each phase: wait for the frames to be processed.
    std::string err = read_until(err_fd, "处理图片");
    const bool processing = err.find("处理图片") != std::string::npos;
    const auto interrupted = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - interrupted).count();
    err += read_until(err_fd, "");
    close(err_fd);
    ASSERT_TRUE(processing) << err;
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 3) << err;
    // Within a second in the product; more room here for a loaded machine.
    EXPECT_LT(seconds, 2.5);
    EXPECT_EQ(err.find("正在生成gif动态图"), std::string::npos) << err;
    EXPECT_FALSE(lumivex::support::file_exists(dir / "big.gif"));
    const ProcessResult left = run_process({"/bin/ls", "-A", dir.path()});
    EXPECT_EQ(left.out.find(".big.gif"), std::string::npos) << left.out;
}

namespace {

// Whether a hidden file whose name starts with `prefix` holds some bytes.
bool encoded_into(const std::string& folder, const std::string& prefix) {
    const ProcessResult ls = run_process(
        {"/usr/bin/find", folder, "-maxdepth", "1", "-name", prefix + "*", "-size", "+0"});
    return !ls.out.empty();
}

}  // namespace

TEST_F(CliBuild, InterruptedMp4KeepsAnEarlierFileAndSaysWhenItKeptAPart) {
    convert({"-size", "640x480", "xc:", "+noise", "Random", dir / "noise.png"});
    std::vector<std::string> frames;
    for (int i = 0; i < 60; ++i) frames.push_back(frame(i % 2 ? "noise.png" : "red.png"));
    // A complete video of those frames first.
    std::vector<std::string> whole = {"mp4",    "--quiet", "-o", dir / "earlier.mp4",
                                      "--size", "640x480"};
    whole.insert(whole.end(), frames.begin(), frames.end());
    ASSERT_EQ(cli(whole).exit_code, 0);
    const std::string earlier = lumivex::test::read_file(dir / "earlier.mp4");

    // Ctrl+C once the encoding is under way: over the earlier file, and into
    // a new name.
    for (const std::string name : {"earlier.mp4", "fresh.mp4"}) {
        std::vector<std::string> args = {kCli, "mp4", "-o", dir / name, "--size", "640x480"};
        args.insert(args.end(), frames.begin(), frames.end());
        int err_fd = -1;
        const pid_t pid = start_with_stderr(args, &err_fd);
        ASSERT_GT(pid, 0);
        std::string err = read_until(err_fd, "处理图片");
        // Into a new name, the stop comes once video frames reached the
        // hidden file, so there is a part to keep.
        for (int i = 0; name == "fresh.mp4" && i < 600 && !encoded_into(dir.path(), "." + name);
             ++i)
            usleep(50 * 1000);
        kill(pid, SIGINT);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        err += read_until(err_fd, "");
        close(err_fd);
        ASSERT_TRUE(WIFEXITED(status)) << err;
        EXPECT_EQ(WEXITSTATUS(status), 3) << err;
        if (name == "earlier.mp4") {
            EXPECT_TRUE(lumivex::test::read_file(dir / name) == earlier)
                << "the earlier file changed";
            EXPECT_EQ(err.find("部分"), std::string::npos) << err;
        } else {
            EXPECT_NE(err.find("已停止。视频只包含停止前生成的部分"), std::string::npos) << err;
            EXPECT_NE(err.find(dir / name), std::string::npos) << err;
            ProcessResult probe =
                run_process({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0",
                             "-show_entries", "stream=codec_name", "-of", "csv=p=0", dir / name});
            EXPECT_EQ(probe.out, "h264\n") << probe.err;
        }
        const ProcessResult left = run_process({"/bin/ls", "-A", dir.path()});
        EXPECT_EQ(left.out.find("." + name), std::string::npos) << left.out;
    }
}

TEST_F(CliBuild, OutputsPastTheOldPathLimitAndRefusedReplacements) {
    // A path of 300 bytes in an existing folder is written.
    const std::string folder = dir / std::string(120, 'f');
    lumivex::test::make_dirs(folder);
    std::string out = folder + "/" + std::string(300 - folder.size() - 5, 'n') + ".gif";
    ASSERT_GE(out.size(), 300u);
    ProcessResult r = cli({"gif", "--quiet", "-o", out, frame("red.png")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(identify("%wx%h", out), "80x60");

    // A read-only file is not replaced unasked; a replaced one keeps its mode.
    lumivex::test::write_file(dir / "ro.gif", "kept");
    ::chmod((dir / "ro.gif").c_str(), 0444);
    r = cli({"gif", "--quiet", "-o", dir / "ro.gif", frame("red.png")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("文件是只读的"), std::string::npos) << r.err;
    EXPECT_EQ(lumivex::test::read_file(dir / "ro.gif"), "kept");
    ::chmod(out.c_str(), 0640);
    ASSERT_EQ(cli({"gif", "--quiet", "-o", out, frame("blue.png")}).exit_code, 0);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Somebody else's file (only root can make one here).
    if (::geteuid() == 0) {
        lumivex::test::write_file(dir / "theirs.gif", "theirs");
        ASSERT_EQ(::chown((dir / "theirs.gif").c_str(), 65534, 65534), 0);
        r = cli({"gif", "--quiet", "-o", dir / "theirs.gif", frame("red.png")});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("文件属于其他用户"), std::string::npos) << r.err;
        EXPECT_EQ(lumivex::test::read_file(dir / "theirs.gif"), "theirs");
    }
}

TEST_F(CliBuild, AnOutputSizePastThePixelLimitIsRefusedBeforeAnyWork) {
    lumivex::test::write_file(dir / "huge.lvproj",
                              "{\"version\": 1, \"frames\": [{\"path\": \"red.png\", \"delay\": "
                              "0.2}, {\"path\": \"blue.png\", \"delay\": 3600}], \"output\": "
                              "{\"size\": \"16384x16384\"}}");
    const auto start = std::chrono::steady_clock::now();
    ProcessResult r = run_process({"/usr/bin/time", "-f", "maxrss=%M", kCli, "gif", "-o",
                                   dir / "huge.gif", "--project", dir / "huge.lvproj"},
                                  env());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("输出尺寸 16384 x 16384 太大"), std::string::npos) << r.err;
    // The project's hour-long delay is shortened, and the log says so.
    EXPECT_NE(r.err.find("第 2 帧的延迟 3600 秒超过了gif动态图的上限"), std::string::npos) << r.err;
    EXPECT_FALSE(lumivex::support::file_exists(dir / "huge.gif"));
    EXPECT_LT(seconds, 10.0);  // refused before any work: a start-up, not a build
    const size_t at = r.err.find("maxrss=");
    ASSERT_NE(at, std::string::npos) << r.err;
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow memory is no part of the program's own.
    EXPECT_LT(std::atol(r.err.c_str() + at + 7), 200 * 1024) << r.err;  // KiB
#endif
}

TEST_F(CliBuild, WebpAndApngKeepEveryFrameWithItsDelayAndLoop) {
    const std::vector<std::string> rgb = {frame("red.png"), frame("green.png"), frame("blue.png")};
    auto make = [&](std::vector<std::string> args) {
        args.insert(args.end(), rgb.begin(), rgb.end());
        ProcessResult r = cli(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r;
    };
    // WebP: lossless unless a quality is given; libwebp's own tool reads it back.
    struct WebpCase {
        std::vector<std::string> options;
        const char* loop;
        const char* compression;
        const char* duration;
    };
    for (const WebpCase& c :
         std::vector<WebpCase>{{{"--delay", "0.2"}, "Loop Count : 0", "lossless", "200"},
                               {{"--delay", "0.5", "--quality", "40", "--loop", "3"},
                                "Loop Count : 3",
                                "lossy",
                                "500"},
                               // The GIF's own rounding: 0.07 s lasts 70 ms.
                               {{"--delay", "0.07"}, "Loop Count : 0", "lossless", "70"}}) {
        const std::string out = dir / "out.webp";
        std::vector<std::string> args = {"webp", "--quiet", "-o", out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        make(args);
        const std::string info = run_process({"/usr/bin/webpmux", "-info", out}).out;
        EXPECT_NE(info.find("Features present: animation"), std::string::npos) << info;
        EXPECT_NE(info.find("Number of frames: 3"), std::string::npos) << info;
        EXPECT_NE(info.find(c.loop), std::string::npos) << info;
        // Each of the three frames: its delay and its compression.
        auto count = [&](const std::string& word) {
            int n = 0;
            for (size_t at = info.find(word); at != std::string::npos; at = info.find(word, at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count(c.compression), 3) << info;
        EXPECT_EQ(count(std::string(" ") + c.duration + " "), 3) << info;
    }
    // Full colour, frame by frame.
    EXPECT_EQ(identify("%[pixel:p{1,1}]", dir / "out.webp[1]"), "srgb(0,128,0)");

    // APNG: FFmpeg counts the frames and their times; the loop is in acTL.
    make({"apng", "--quiet", "--delay", "0.3", "--loop", "2", "-o", dir / "out"});
    const std::string apng = dir / "out.png";
    const std::string frames =
        run_process({"/usr/bin/ffprobe", "-v", "error", "-f", "apng", "-show_entries",
                     "frame=pkt_duration_time", "-of", "csv=p=0", apng})
            .out;
    EXPECT_EQ(frames, "0.300000\n0.300000\n0.300000\n");
    const std::string bytes = lumivex::test::read_file(apng);
    const size_t actl = bytes.find("acTL");
    ASSERT_NE(actl, std::string::npos);
    EXPECT_EQ(bytes.substr(actl + 4, 8), std::string("\0\0\0\x03\0\0\0\x02", 8));
    ASSERT_EQ(run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", apng, "-vf", "select=eq(n\\,2)",
                           "-frames:v", "1", "-y", dir / "third.png"})
                  .exit_code,
              0);
    EXPECT_EQ(identify("%[pixel:p{1,1}]", dir / "third.png"), "srgba(0,0,255,1)");

    // What does not apply is refused before any work.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"webp", "--quality", "101"},
                                               {"webp", "--smaller-file", "on"},
                                               {"apng", "--quality", "50"},
                                               {"apng", "--uniformity", "50"}}) {
        std::vector<std::string> args = bad;
        args.insert(args.end(), {"-o", dir / "bad.webp", frame("red.png")});
        ProcessResult r = cli(args);
        EXPECT_EQ(r.exit_code, 2) << bad[1] << r.err;
        EXPECT_FALSE(lumivex::support::file_exists(dir / "bad.webp"));
    }
}

TEST_F(CliBuild, MaxSizeFitsTheGifAndSaysWhatItGaveUp) {
    std::vector<std::string> frames;
    for (int i = 0; i < 12; ++i) {
        const std::string f = dir / ("plasma" + std::to_string(i) + ".png");
        convert({"-size", "160x120", "plasma:fractal", "-seed", std::to_string(i + 1), f});
        frames.push_back(f);
    }
    auto gif = [&](const std::string& out, std::vector<std::string> options) {
        std::vector<std::string> args = {"gif", "--quiet", "-o", out};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), frames.begin(), frames.end());
        return cli(args);
    };
    ASSERT_EQ(gif(dir / "plain.gif", {}).exit_code, 0);
    const uint64_t plain = lumivex::test::read_file(dir / "plain.gif").size();

    // Room enough: the very same file, nothing said.
    ProcessResult r = gif(dir / "roomy.gif", {"--max-size", std::to_string(plain + 100)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lumivex::test::read_file(dir / "roomy.gif"),
              lumivex::test::read_file(dir / "plain.gif"));

    // A third of it: something is given up, and said.
    const uint64_t limit = plain / 3;
    r = gif(dir / "fitted.gif", {"--max-size", std::to_string(limit)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const uint64_t fitted = lumivex::test::read_file(dir / "fitted.gif").size();
    EXPECT_LE(fitted, limit);
    EXPECT_GT(fitted, 0u);
    EXPECT_NE(r.err.find("为了不超过"), std::string::npos) << r.err;
    // Fewer frames only when it says so.
    const std::string count = identify("%n\n", dir / "fitted.gif");
    const bool fewer = r.err.find("帧数") != std::string::npos;
    EXPECT_EQ(count.substr(0, count.find('\n')) == "12", !fewer) << count << r.err;

    // Nothing fits: a failure, no file.
    r = gif(dir / "never.gif", {"--max-size", "1K"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("文件也大于上限 1 KB"), std::string::npos) << r.err;
    EXPECT_FALSE(lumivex::support::file_exists(dir / "never.gif"));
    // Nor a trial file beside it.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".fit-"), std::string::npos) << e.path();

    for (const char* bad : {"0", "12Q", "K", "-5K", "5000M"}) {
        r = gif(dir / "bad.gif", {"--max-size", bad});
        EXPECT_EQ(r.exit_code, 2) << bad << r.err;
    }
}

TEST_F(CliBuild, AFullDiskIsToldInChineseWithoutLibraryNames) {
    // A tiny tmpfs of its own, in a mount namespace of its own (as root, or
    // through an unprivileged user namespace).
    lumivex::test::make_dirs(dir / "full");
    convert({"-size", "320x240", "xc:", "+noise", "Random", dir / "noise.png"});
    for (const char* kind : {"gif", "mp4", "webp", "apng"}) {
        const std::string out = dir / ("full/out." + std::string(kind));
        const std::string script = "mount -t tmpfs -o size=16k tmpfs '" + dir / "full" + "' && '" +
                                   kCli + "' " + kind + " -o '" + out + "' '" + frame("noise.png") +
                                   "' '" + frame("red.png") + "' '" + frame("noise.png") + "'";
        std::vector<std::string> argv = {"/usr/bin/unshare", "--mount", "/bin/sh", "-c", script};
        if (::geteuid() != 0) argv.insert(argv.begin() + 1, "--map-root-user");
        ProcessResult r = run_process(argv, env());
        if (r.err.find("mount:") != std::string::npos || r.err.find("unshare:") == 0)
            GTEST_SKIP() << "no mount namespace here: " << r.err;
        EXPECT_EQ(r.exit_code, 1) << kind << r.err;
        EXPECT_NE(r.err.find("磁盘空间不足"), std::string::npos) << kind << r.err;
        for (const char* library : {"av_", "Magick", "No space", "error:"})
            EXPECT_EQ(r.err.find(library), std::string::npos) << library << "\n" << r.err;
    }
}

TEST_F(CliBuild, SecondInterruptWhileTheFileGrowsLeavesNoTemporaryFile) {
    // Noise makes every frame take a while; the file grows as frames come.
    convert({"-size", "640x480", "xc:", "+noise", "Random", dir / "noise1.png"});
    convert({"-size", "640x480", "xc:", "+noise", "Random", dir / "noise2.png"});
    lumivex::test::make_dirs(dir / "out");
    std::vector<std::string> args = {kCli, "gif", "-o", dir / "out/big.gif", "--size", "640x480"};
    for (int i = 0; i < 40; ++i) args.push_back(frame(i % 2 ? "noise1.png" : "noise2.png"));
    int err_fd = -1;
    const pid_t pid = start_with_stderr(args, &err_fd);
    ASSERT_GT(pid, 0);
    // Progress lines name each phase: wait for frames to be written.
    const std::string err = read_until(err_fd, "处理图片");
    kill(pid, SIGINT);  // asks the build to stop
    usleep(2 * 1000);
    kill(pid, SIGINT);  // ends the program at once, or its end is near
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(err_fd);
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 3);
    const ProcessResult left = run_process({"/bin/ls", "-A", dir / "out"});
    EXPECT_EQ(left.out, "") << "left behind: " << left.out;
}

TEST_F(CliBuild, ThreadsNeverChangeTheBytes) {
    std::vector<std::string> args = {"gif", "--quiet",       "--text", "并行",     "--uniformity",
                                     "50",  "--transitions", "2",      "--colors", "32"};
    for (const char* c : {"red.png", "green.png", "blue.png", "red.png"}) args.push_back(frame(c));
    std::vector<std::string> outputs;
    for (const char* threads : {"1", "2", "3"}) {
        std::vector<std::string> a = args;
        a.push_back("-o");
        a.push_back(dir / (std::string("t") + threads + ".gif"));
        a.insert(a.begin(), kCli);
        auto e = env();
        e["LUMIVEX_FRAME_THREADS"] = threads;
        ASSERT_EQ(run_process(a, e).exit_code, 0);
        outputs.push_back(lumivex::test::read_file(dir / (std::string("t") + threads + ".gif")));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
}

TEST_F(CliBuild, ImportedGifProjectRebuildsTheAnimation) {
    convert({"-delay", "20", frame("red.png"), "-delay", "7", frame("green.png"), "-delay", "0",
             frame("blue.png"), "-loop", "0", dir / "in.gif"});
    ProcessResult imp = cli(
        {"import-gif", dir / "in.gif", "-d", dir / "frames", "--save-project", dir / "p.lvproj"});
    ASSERT_EQ(imp.exit_code, 0) << imp.err;
    // One line per frame: PATH<TAB>DELAY.
    std::vector<std::string> lines;
    for (size_t p = 0, e; (e = imp.out.find('\n', p)) != std::string::npos; p = e + 1)
        lines.push_back(imp.out.substr(p, e - p));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind(dir / "frames/", 0), 0u);
    EXPECT_NE(lines[0].find(".png\t0.2"), std::string::npos);
    EXPECT_NE(lines[1].find("\t0.07"), std::string::npos);
    EXPECT_NE(lines[2].find("\t0.1"), std::string::npos);

    ProcessResult gif = cli({"gif", "-o", dir / "out.gif", "--project", dir / "p.lvproj"});
    ASSERT_EQ(gif.exit_code, 0) << gif.err;
    EXPECT_EQ(identify("%T,", dir / "out.gif"), "20,7,10,");
    convert({dir / "in.gif", "-coalesce", dir / "a-%d.png"});
    convert({dir / "out.gif", "-coalesce", dir / "b-%d.png"});
    for (int i = 0; i < 3; ++i) {
        ProcessResult ae = run_process({"/usr/bin/compare", "-metric", "AE",
                                        dir / ("a-" + std::to_string(i) + ".png"),
                                        dir / ("b-" + std::to_string(i) + ".png"), "null:"});
        EXPECT_EQ(ae.err, "0") << i;
    }

    lumivex::test::write_file(dir / "text.gif", "not a picture");
    ProcessResult bad = cli({"import-gif", dir / "text.gif", "-d", dir / "f2"});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.err, "错误: 选择的文件格式不对，请选择一个gif动态图文件。\n");
}

TEST_F(CliBuild, ImportsRefuseAFolderTooLongForTheirFramesAndSumUpWhatWasLeftOut) {
    // 4080 + "/HH-MM-SS-1001.png": past the system's 4095-byte limit for every
    // frame file.
    std::string deep = dir.path();
    while (deep.size() < 4080) deep += "/0123456789";
    lumivex::test::make_dirs(lumivex::support::parent_of(deep));
    for (const char* command : {"import-gif", "import-video"}) {
        ProcessResult r = cli({command, dir / "anim.gif", "-d", deep});
        EXPECT_EQ(r.exit_code, 1) << command;
        EXPECT_NE(r.err.find("错误: 文件夹路径太长：" + deep), std::string::npos) << r.err;
        EXPECT_FALSE(lumivex::support::is_directory(deep));
    }

    // 1903 frames: the list takes 1900, the limit is said once and the rest summed up.
    lumivex::test::write_file(dir / "many.gif", tiny_animated_gif(1903));
    ProcessResult r = cli({"import-gif", "--quiet", dir / "many.gif", "-d", dir / "many"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err,
              "提示: 最多可以添加 1900 张图片\n提示: 1903 帧中导入了 1900 帧，3 "
              "帧未导入（原因见上）。\n");
    // --quiet: no completion notice either.
    ProcessResult quiet = cli({"import-gif", "--quiet", dir / "anim.gif", "-d", dir / "q"});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.err, "");
}

TEST_F(CliBuild, ImportVideoFollowsTheDialogsRules) {
    ASSERT_EQ(
        run_process({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                     "testsrc=size=96x64:rate=25:duration=4", "-pix_fmt", "yuv420p", dir / "v.mp4"})
            .exit_code,
        0);
    ProcessResult r = cli({"import-video", dir / "v.mp4", "-d", dir / "vf", "--start", "1", "--end",
                           "3", "--ratio", "2", "--size", "48x32"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    size_t lines = 0;
    for (char c : r.out) lines += c == '\n';
    EXPECT_EQ(lines, 25u);  // 50 frames between 1 s and 3 s, every 2nd
    EXPECT_NE(r.out.find(".jpg\t0.08\n"), std::string::npos);
    EXPECT_NE(r.err.find("完成: 图片导入完成！"), std::string::npos);

    ProcessResult zero =
        cli({"import-video", dir / "v.mp4", "-d", dir / "vz", "--start", "3", "--end", "1"});
    EXPECT_EQ(zero.exit_code, 1);
    EXPECT_NE(zero.err.find("提示: 预计导入的图片数量不能为 0！"), std::string::npos);
    ProcessResult big = cli({"import-video", dir / "v.mp4", "-d", dir / "vb", "--size", "97x64"});
    EXPECT_NE(big.err.find("输入的宽度不能大于视频的宽度：96"), std::string::npos);
    EXPECT_EQ(cli({"import-video", dir / "v.mp4"}).exit_code, 2);
    lumivex::test::write_file(dir / "junk.mp4", "junk");
    ProcessResult junk = cli({"import-video", dir / "junk.mp4", "-d", dir / "vj"});
    EXPECT_EQ(junk.exit_code, 1);
    EXPECT_NE(junk.err.find("error: avformat_open_input()"), std::string::npos);
}

namespace {

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(CliBuild, ProjectFramesDamagedSinceAreRefusedWhenAdded) {
    // A saved project whose pictures were since deleted or damaged: they are
    // refused as they are added, like any picture, and the rest is built. (A
    // picture that breaks between adding and building fails the build; the
    // GIF build and MP4 tests show that with several threads.)
    std::vector<std::string> args = {
        "gif", "--quiet", "-o", dir / "first.gif", "--save-project", dir / "p.lvproj"};
    for (int i = 0; i < 8; ++i) {
        const std::string f = dir / ("f" + std::to_string(i) + ".png");
        lumivex::test::copy_file(frame(i % 2 ? "red.png" : "blue.png"), f);
        args.push_back(f);
    }
    ASSERT_EQ(cli(args).exit_code, 0);
    const std::string good = lumivex::test::read_file(dir / "f3.png");
    std::remove((dir / "f1.png").c_str());
    std::remove((dir / "f2.png").c_str());
    lumivex::test::write_file(dir / "f3.png", good.substr(0, 33) + std::string(2000, 'Z'));
    lumivex::test::write_file(dir / "f4.png", good.substr(0, 60));

    for (const auto& [command, out] :
         std::map<std::string, std::string>{{"gif", "keep.gif"}, {"mp4", "keep.mp4"}}) {
        auto e = env();
        e["LUMIVEX_FRAME_THREADS"] = "4";
        ProcessResult r = run_process(
            {kCli, command, "--quiet", "-o", dir / out, "--project", dir / "p.lvproj"}, e);
        EXPECT_EQ(r.exit_code, 0) << out << "\n" << r.err;
        EXPECT_EQ(count_of(r.err, "提示: 图片读取失败"), 4u) << out << "\n" << r.err;
        EXPECT_EQ(r.err.find("错误: "), std::string::npos) << r.err;
    }
    EXPECT_EQ(identify("%n\n", dir / "keep.gif").substr(0, 2), "4\n");

    // Nothing usable left: failed, and the earlier file stays.
    for (int i = 0; i < 8; ++i) std::remove((dir / ("f" + std::to_string(i) + ".png")).c_str());
    lumivex::test::write_file(dir / "keep.gif", "the user's earlier file");
    ProcessResult none =
        cli({"gif", "--quiet", "-o", dir / "keep.gif", "--project", dir / "p.lvproj"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(count_of(none.err, "错误: "), 1u) << none.err;
    EXPECT_EQ(lumivex::test::read_file(dir / "keep.gif"), "the user's earlier file");
}

TEST_F(CliBuild, DeghostFramesShowTheWholePictures) {
    // Opaque pictures, each the one before plus one coloured rectangle.
    const char* colours[] = {"red", "lime", "blue", "yellow", "magenta"};
    std::vector<std::string> pictures = {dir / "d0.png"};
    convert({"-size", "120x90", "xc:#808080", pictures[0]});
    for (int i = 1; i < 6; ++i) {
        pictures.push_back(dir / ("d" + std::to_string(i) + ".png"));
        const int x = i * 18, y = i * 12;
        convert({pictures[static_cast<size_t>(i - 1)], "-fill", colours[i - 1], "-draw",
                 "rectangle " + std::to_string(x) + "," + std::to_string(y) + " " +
                     std::to_string(x + 20) + "," + std::to_string(y + 15),
                 pictures.back()});
    }
    std::vector<std::string> args = {"gif",     "--quiet", "--background",
                                     "deghost", "-o",      dir / "dg.gif"};
    args.insert(args.end(), pictures.begin(), pictures.end());
    ProcessResult r = cli(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    convert({dir / "dg.gif", "-coalesce", dir / "shown-%d.png"});
    for (size_t i = 0; i < pictures.size(); ++i) {
        const std::string shown = dir / ("shown-" + std::to_string(i) + ".png");
        // Fully opaque, and the input picture within the colour reduction.
        ProcessResult alpha = run_process(
            {"/usr/bin/convert", shown, "-alpha", "extract", "-format", "%[fx:minima]", "info:"});
        EXPECT_EQ(alpha.out, "1") << i;
        ProcessResult ae = run_process(
            {"/usr/bin/compare", "-metric", "AE", "-fuzz", "10%", shown, pictures[i], "null:"});
        EXPECT_EQ(ae.err, "0") << i;
    }

    // The other backgrounds keep cutting frames to what changed.
    args[3] = "transparent";
    ASSERT_EQ(cli(args).exit_code, 0);
    EXPECT_EQ(identify("%w,", dir / "dg.gif"), "120,21,21,21,21,21,");
}
