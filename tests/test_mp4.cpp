/*
 * Tests the MP4 output path and the project file format against real ImageMagick pictures and the
 * system's ffprobe and ffmpeg. Pure helpers are checked directly: tick rounding with carry, the
 * quality-to-qmax mapping and profile names. Each Mp4Test case builds an Mp4Job through a shared
 * fixture, runs mp4_encode_frames or mp4_encode_recording, and inspects the returned state, the
 * prompts recorded by the fixture's prompter, the written file as ffprobe reports it, and any
 * dot-files left in the folder. The project tests save a Project, read it back and compare fields,
 * relative paths and number text, including under a comma-decimal locale.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "image/image.hpp"
#include "output/mp4_encoder.hpp"
#include "output/project.hpp"
#include "support/files.hpp"
#include "support/problems.hpp"
#include "support/text.hpp"
#include "tests/image_fixtures.hpp"
#include "tests/test_util.hpp"

using namespace lumivex::output;
using namespace lumivex::pipeline;
using lumivex::test::ProcessResult;
using lumivex::test::RecordingPrompter;
using lumivex::test::run_process;
using lumivex::test::TempDir;
using lumivex::test::write_solid;

// Each case starts from a fresh ticker, so only the first call's rounding is measured; the
// expected counts fit a 0.04 s tick, the 25/1 rate the encode test reads back.
TEST(DelayTicker, RoundsAndCarries) {
    struct Case {
        double delay;
        int first;
    };
    // Even a zero or sub-tick delay yields one tick, so no picture disappears from the video.
    for (const Case& c : {Case{0.02, 1}, Case{0.04, 1}, Case{0.5, 13}, Case{0.1, 3}, Case{0, 1}}) {
        DelayTicker t;
        EXPECT_EQ(t.ticks_for_delay(c.delay), c.first) << c.delay;
    }
    DelayTicker half;
    half.ticks_for_delay(0.5);
    // 0.5 s is 12.5 ticks, rounded up to 13, leaving -0.5 as carry for the next call.
    EXPECT_FLOAT_EQ(half.carry(), -0.5f);

    DelayTicker ten;
    int sum = 0;
    std::vector<int> seq;
    // The float cast mirrors delays held as float; 2.5 ticks round to 3, the -0.5 carry makes the
    // next 2, and ten calls total exactly 25 ticks, one second.
    for (int i = 0; i < 10; ++i) seq.push_back(ten.ticks_for_delay(static_cast<float>(0.1)));
    for (int n : seq) sum += n;
    EXPECT_EQ(sum, 25);
    EXPECT_EQ(seq[0], 3);
    EXPECT_EQ(seq[1], 2);

    DelayTicker rec10;
    sum = 0;
    seq.clear();
    // A delay a little over 0.1 s, as a recording's measured interval might be; 30 calls total 76
    // ticks, with the first five shown.
    for (int i = 0; i < 30; ++i) seq.push_back(rec10.ticks_for_delay(0.1 + 0.00012));
    for (int n : seq) sum += n;
    EXPECT_EQ(sum, 76);
    EXPECT_EQ(std::vector<int>(seq.begin(), seq.begin() + 5), (std::vector<int>{3, 3, 2, 3, 2}));

    DelayTicker rec30;
    sum = 0;
    // Each delay of about 0.0335 s is under one tick, so every call gives the one-tick minimum and
    // 30 calls total 30 ticks, not about 25.
    for (int i = 0; i < 30; ++i) sum += rec30.ticks_for_delay(1.0 / 30 + 0.00012);
    EXPECT_EQ(sum, 30);

    // Quality 1 to 4 map to distinct qmax values; 0 and 5, outside that range, both give 23.
    EXPECT_EQ(qmax_for_quality(1), 18);
    EXPECT_EQ(qmax_for_quality(4), 35);
    EXPECT_EQ(qmax_for_quality(0), 23);
    EXPECT_EQ(qmax_for_quality(5), 23);
    EXPECT_STREQ(profile_name(7), "High");
    EXPECT_STREQ(profile_name(0), "Baseline");
}

namespace {

// Each test gets a fresh temporary folder, font table, icon, stop flag and recording prompter;
// jobs built here point at these members, so a job must not outlive the fixture.
class Mp4Test : public ::testing::Test {
  protected:
    // ImageMagick is started once for the whole suite, before any test writes a picture.
    static void SetUpTestSuite() { lumivex::test::start_magick(); }

    Mp4Job job_for(const std::vector<std::string>& paths, std::vector<double> delays, int w,
                   int h) {
        Mp4Job job;
        for (size_t i = 0; i < paths.size(); ++i) {
            FrameSnapshot f;
            f.path = paths[i];
            // A delay list shorter than the paths repeats its last entry, so {0.2} with three
            // paths gives 0.2 s to each frame.
            f.delay = delays[i < delays.size() ? i : delays.size() - 1];
            job.frames.push_back(f);
        }
        job.settings.width = w;
        job.settings.height = h;
        // The job holds raw pointers to fixture fields: fonts, icon and the stop flag that the
        // encoder reads and StopAt writes.
        job.fonts = &fonts;
        job.icon = &icon;
        job.output_path = dir / "out.mp4";
        job.stop = &stop;
        return job;
    }
    // "key=value" lines of ffprobe for the video stream.
    std::string probe(const std::string& path, const std::string& entries) {
        // -count_frames makes ffprobe decode the stream so nb_read_frames is filled; default=nw=1
        // prints bare key=value lines without section wrappers.
        ProcessResult r =
            run_process({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams",
                         "v:0", "-show_entries", "stream=" + entries, "-of", "default=nw=1", path});
        // A failed probe is recorded as a test failure, but its output is still returned for the
        // caller's comparison.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    }

    TempDir dir;
    lumivex::image::FontTable fonts;
    lumivex::image::IconOverlay icon;
    std::atomic<int> stop{0};
    RecordingPrompter prompter;
    // Installs the recording prompter for the fixture's lifetime, so tests can count and read
    // every message box the encoder shows.
    lumivex::test::PrompterGuard guard{prompter};
};

}  // namespace

// Ten pictures of 0.1 s each become 25 video frames at 25 fps, one second of video.
TEST_F(Mp4Test, TenFramesOfATenthMakeOneSecond) {
    std::vector<std::string> frames;
    for (int i = 0; i < 10; ++i) {
        char color[16];
        // Only the first channel changes, by 25 per picture, so neighbouring frames differ and
        // each is encoded as its own picture.
        std::snprintf(color, sizeof color, "#%02x40c0", i * 25);
        write_solid(dir / (std::to_string(i) + ".png"), 64, 48, color);
        frames.push_back(dir / (std::to_string(i) + ".png"));
    }
    Mp4Job job = job_for(frames, {static_cast<float>(0.1)}, 64, 48);
    // Profile 1 reads back as Main, and quality 1 gives qmax 18, which the settings text below
    // must show.
    job.profile = 1;
    job.quality = 1;
    ASSERT_EQ(mp4_encode_frames(job).state, EndState::Finished);
    EXPECT_EQ(
        probe(job.output_path, "codec_name,profile,width,height,nb_read_frames,avg_frame_rate"),
        "codec_name=h264\nprofile=Main\nwidth=64\nheight=48\navg_frame_rate=25/1\n"
        "nb_read_frames=25\n");
    // The encoder's own record of its settings travels in the stream.
    const std::string bytes = lumivex::test::read_file(job.output_path);
    // The settings text found in the file's bytes shows the quality bounds, a keyframe interval of
    // 128 and no B-frames.
    EXPECT_NE(bytes.find("qpmin=10 qpmax=18"), std::string::npos);
    EXPECT_NE(bytes.find("keyint=128"), std::string::npos);
    EXPECT_NE(bytes.find("bframes=0"), std::string::npos);
}

// Odd sizes come out rounded up to the next even number, 401x301 to 402x302; profile 0 reads back
// as Constrained Baseline.
TEST_F(Mp4Test, FirstFrameDelaysAndOddSizes) {
    write_solid(dir / "a.png", 401, 301, "#3060c0");
    struct Case {
        double delay;
        int frames;
    };
    // One picture's frame count equals its first-call tick count from DelayTicker: 0.02 and 0.04 s
    // give one frame, 0.5 s gives 13.
    for (const Case& c : {Case{0.02, 1}, Case{0.04, 1}, Case{0.5, 13}}) {
        Mp4Job job = job_for({dir / "a.png"}, {c.delay}, 401, 301);
        job.profile = 0;
        ASSERT_EQ(mp4_encode_frames(job).state, EndState::Finished);
        EXPECT_EQ(probe(job.output_path, "profile,width,height,nb_read_frames"),
                  "profile=Constrained Baseline\nwidth=402\nheight=302\nnb_read_frames=" +
                      std::to_string(c.frames) + "\n");
    }
}

// A picture stored in a grey colourspace must decode as neutral grey, not tinted, after a colour
// picture in the same video.
TEST_F(Mp4Test, GreyPicturesComeOutGrey) {
    write_solid(dir / "colour.png", 64, 64, "#c03020");
    {
        lumivex::platform::WandPtr grey = lumivex::image::new_canvas(64, 64, "#808080");
        // Converting colourspace and image type makes the PNG a true greyscale file rather than
        // RGB with equal channels.
        MagickTransformImageColorspace(grey.get(), GRAYColorspace);
        MagickSetImageType(grey.get(), GrayscaleType);
        MagickWriteImage(grey.get(), (dir / "grey.png").c_str());
    }
    // A delay of 0.04 s is one tick per picture, so video frame 1 is exactly the grey picture.
    Mp4Job job = job_for({dir / "colour.png", dir / "grey.png"}, {0.04}, 64, 64);
    ASSERT_EQ(mp4_encode_frames(job).state, EndState::Finished);
    // The select filter keeps only frame index 1; the comma is escaped because a bare comma
    // separates filters in ffmpeg's filter syntax.
    ASSERT_EQ(run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", job.output_path, "-vf",
                           "select=eq(n\\,1)", "-frames:v", "1", dir / "second.png"})
                  .exit_code,
              0);
    lumivex::platform::WandPtr w = lumivex::platform::new_wand();
    ASSERT_EQ(MagickReadImage(w.get(), (dir / "second.png").c_str()), MagickTrue);
    lumivex::test::Rgba p = lumivex::test::pixel_at(w.get(), 32, 32);
    // Mid-grey 128 with a tolerance of 6 on each channel absorbs YUV rounding but not a colour
    // cast.
    EXPECT_NEAR(p.r, 128, 6);
    EXPECT_NEAR(p.g, 128, 6);
    EXPECT_NEAR(p.b, 128, 6);
}

namespace {

// Stops the run when the report of frame `at` arrives.
struct StopAt : ProgressPort {
    // Sets the shared stop flag when the progress report for position `at` arrives, letting a test
    // stop a run at a chosen picture.
    StopAt(std::atomic<int>& s, int frame) : stop(s), at(frame) {}
    void report(const std::string& text, int position) override {
        if (position == at) stop = 1;
        // Keeps the latest report text, so the test can check where the run stood when it stopped.
        last = text;
    }
    void stop_enabled(bool) override {}
    std::atomic<int>& stop;
    int at;
    std::string last;
};

// Names in a folder that start with a dot: what a run could leave behind.
std::vector<std::string> hidden_files(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened yields an empty list.
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name[0] == '.' && name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

}  // namespace

// Three pictures of 0.2 s each, five ticks apiece, 15 video frames in all; a stop is requested
// when the report for picture 2 arrives.
TEST_F(Mp4Test, AStopKeepsAnEarlierFileAndKeepsAPlayablePartOnlyUnderANewName) {
    write_solid(dir / "a.png", 32, 32, "#3060c0");
    write_solid(dir / "b.png", 32, 32, "#c06030");
    Mp4Job job = job_for({dir / "a.png", dir / "b.png", dir / "a.png"}, {0.2}, 32, 32);

    // Over an earlier file: a part of a video never takes a complete file's
    // place; it stays byte for byte.
    lumivex::test::write_file(dir / "out.mp4", "the user's earlier file");
    StopAt over(stop, 2);
    job.progress = &over;
    BuildResult r = mp4_encode_frames(job);
    EXPECT_EQ(r.state, EndState::Stopped);
    EXPECT_FALSE(r.partial);
    // The final report names picture 2 of 3, the point where the stop was requested.
    EXPECT_EQ(over.last, "处理图片: 2 / 3");
    EXPECT_EQ(lumivex::test::read_file(dir / "out.mp4"), "the user's earlier file");
    // Temporary files are expected to start with a dot; none may remain after a stop.
    EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});

    // Into a new name: the first picture's 0.2 s, 5 of the 15 video frames of
    // the whole run, in a complete playable file, and the result says so.
    std::remove((dir / "out.mp4").c_str());
    // StopAt left the flag at 1, so it is cleared before the next run.
    stop = 0;
    StopAt fresh(stop, 2);
    job.progress = &fresh;
    r = mp4_encode_frames(job);
    EXPECT_EQ(r.state, EndState::Stopped);
    EXPECT_TRUE(r.partial);
    EXPECT_EQ(r.message, "已停止。视频只包含停止前生成的部分（0.2 秒）：\n" + job.output_path);
    // A partial result is reported only through the returned message; no message box appears.
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_EQ(probe(job.output_path, "nb_read_frames"), "nb_read_frames=5\n");
    ProcessResult format =
        run_process({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                     "default=nw=1:nk=1", job.output_path});
    ASSERT_EQ(format.exit_code, 0) << format.err;
    // Duration within 0.05 s of 0.2 s confirms the kept part is one picture long.
    EXPECT_NEAR(std::atof(format.out.c_str()), 0.2, 0.05) << format.out;
    EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});

    // Stopped before any picture was encoded: nothing to keep, nothing written.
    std::remove((dir / "out.mp4").c_str());
    stop = 0;
    // Stopping at report 1 means no picture was encoded, so there is nothing to keep.
    StopAt first(stop, 1);
    job.progress = &first;
    r = mp4_encode_frames(job);
    EXPECT_EQ(r.state, EndState::Stopped);
    EXPECT_FALSE(r.partial);
    EXPECT_FALSE(lumivex::support::file_exists(dir / "out.mp4"));
    EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});
}

TEST_F(Mp4Test, UnreadablePicturesFailAndKeepTheEarlierFile) {
    // Four decoding threads mean several pictures are read at once, yet the error must still name
    // the earliest bad one.
    lumivex::test::EnvGuard threads("LUMIVEX_FRAME_THREADS", "4");
    std::vector<std::string> frames;
    for (int i = 0; i < 8; ++i) {
        frames.push_back(dir / ("f" + std::to_string(i) + ".png"));
        write_solid(frames.back(), 32, 32, i % 2 ? "#ff0000" : "#0000ff");
    }
    // Frames 2 and 3 deleted after they were added; 4 and 5 damaged behind a
    // good header.
    const std::string good = lumivex::test::read_file(frames[3]);
    std::remove(frames[1].c_str());
    std::remove(frames[2].c_str());
    // A valid 33-byte header followed by 2000 junk bytes.
    lumivex::test::write_file(frames[3], good.substr(0, 33) + std::string(2000, 'Z'));
    // The same header cut off at 60 bytes.
    lumivex::test::write_file(frames[4], good.substr(0, 60));
    lumivex::test::write_file(dir / "out.mp4", "the user's earlier file");

    BuildResult r = mp4_encode_frames(job_for(frames, {0.2}, 32, 32));
    EXPECT_EQ(r.state, EndState::Failed);
    // Exactly one error box appears, its caption the error caption and its text the returned
    // message.
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, r.message);
    EXPECT_EQ(prompter.shown[0].caption, "错误");
    // Paths 1 and 2 are missing and 3 and 4 are damaged, but only the first missing path must
    // appear.
    EXPECT_NE(r.message.find(frames[1]), std::string::npos) << r.message;
    EXPECT_EQ(lumivex::test::read_file(dir / "out.mp4"), "the user's earlier file");
    EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});
}

TEST_F(Mp4Test, CreateFailureNamesThePathAndTheReason) {
    using lumivex::support::errno_reason;
    write_solid(dir / "a.png", 32, 32, "#3060c0");
    lumivex::test::write_file(dir / "plain", "a file, not a folder");
    struct Case {
        std::string path;
        std::string reason;
    };
    // Root may write anywhere: folders that cannot hold a file at all.
    for (const Case& c : {Case{dir / "plain/out.mp4", errno_reason(ENOTDIR, true)},
                          Case{dir / "no/such/folder/out.mp4", errno_reason(ENOENT, true)}}) {
        // Prompts from the previous case are cleared so each case sees only its own single box.
        prompter.shown.clear();
        Mp4Job job = job_for({dir / "a.png"}, {0.2}, 32, 32);
        job.output_path = c.path;
        BuildResult r = mp4_encode_frames(job);
        EXPECT_EQ(r.state, EndState::Failed);
        // Which file and why, in the user's words; no FFmpeg step names.
        EXPECT_EQ(r.message, "mp4视频保存失败：\n" + c.path + "\n\n" + c.reason);
        ASSERT_EQ(prompter.shown.size(), 1u);
        EXPECT_EQ(prompter.shown[0].text, r.message);
    }
    EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});
}

TEST_F(Mp4Test, EmptySequenceWritesAHeaderAndATrailer) {
    // With no paths the delay list is never read.
    Mp4Job empty = job_for({}, {0.2}, 32, 32);
    EXPECT_EQ(mp4_encode_frames(empty).state, EndState::Finished);
    // A complete MP4 (its index written by the trailer) that holds no picture.
    ProcessResult r = run_process({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                   "format=format_name,duration,nb_streams", "-of", "default=nw=1",
                                   empty.output_path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // ffprobe must read the file without any complaint on stderr and report zero streams and zero
    // duration.
    EXPECT_EQ(r.out, "nb_streams=0\nformat_name=mov,mp4,m4a,3gp,3g2,mj2\nduration=0.000000\n");
    EXPECT_EQ(r.err, "");
    // The "moov" box is the MP4 index, present only once the trailer is written.
    EXPECT_NE(lumivex::test::read_file(empty.output_path).find("moov"), std::string::npos);
    EXPECT_EQ(hidden_files(dir.path()), std::vector<std::string>{});
}

TEST_F(Mp4Test, ARecordingLastsAsLongAsItWasRecorded) {
    // 30 grabs at 10 fps with a 1-second slip after the 10th: 4 s of screen.
    // The video lasts 4 s, not 30 x 1/25 s, and not 3 s.
    lumivex::pipeline::RecordedFrames rec;
    rec.width = 40;
    rec.height = 30;
    rec.fps = 10;
    rec.interval = 0.1;
    for (int i = 0; i < 30; ++i) {
        lumivex::platform::WandPtr w =
            lumivex::image::new_canvas(40, 30, i % 2 ? "#204080" : "#f0c060");
        MagickSetImageFormat(w.get(), "JPEG");
        size_t len = 0;
        lumivex::platform::MagickMemoryPtr<unsigned char> b(MagickGetImageBlob(w.get(), &len));
        // Each grab is stored as JPEG bytes copied out of the blob that ImageMagick allocated.
        rec.frames.emplace_back(reinterpret_cast<const char*>(b.get()), len);
        // Frame i is grabbed at i x 0.1 s, plus 1 s from frame 10 on; the last is at 3.9 s, and
        // one interval more ends the video at 4.0 s.
        rec.times.push_back(i * 0.1 + (i >= 10 ? 1.0 : 0.0));
    }
    Mp4RecordingJob job;
    job.recording = &rec;
    job.output_path = dir / "rec.mp4";
    job.stop = &stop;
    ASSERT_EQ(mp4_encode_recording(job).state, EndState::Finished);
    EXPECT_EQ(probe(job.output_path, "nb_read_frames"), "nb_read_frames=30\n");
    const ProcessResult r =
        run_process({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                     "default=nw=1:nk=1", job.output_path});
    EXPECT_NEAR(std::stod(r.out), 4.0, 0.02) << r.out;
    // The frame after the slip starts when it was grabbed.
    const ProcessResult pts =
        run_process({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                     "frame=pts_time", "-of", "csv=p=0", job.output_path});
    std::vector<double> starts;
    std::istringstream lines(pts.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) starts.push_back(std::stod(line));
    ASSERT_EQ(starts.size(), 30u);
    // Frame 9 starts at 0.9 s and frame 10 at 2.0 s, a gap of 1.1 s instead of the usual 0.1 s.
    EXPECT_NEAR(starts[10] - starts[9], 1.1, 0.002);
    EXPECT_NEAR(starts[11] - starts[10], 0.1, 0.002);

    // Colours reduced first: through ImageMagick, the same times.
    job.color_count = 16;
    job.output_path = dir / "rec16.mp4";
    ASSERT_EQ(mp4_encode_recording(job).state, EndState::Finished);
    EXPECT_EQ(probe(job.output_path, "nb_read_frames"), "nb_read_frames=30\n");
}

TEST(Project, RelativePaths) {
    EXPECT_EQ(relative_path("/a/b", "/a/b/c.png"), "c.png");
    EXPECT_EQ(relative_path("/a/b", "/a/x/c.png"), "../x/c.png");
    EXPECT_EQ(relative_path("/a/b", "/z.png"), "../../z.png");
    // The project's own folder as a frame path survives a save and a load.
    EXPECT_EQ(relative_path("/a/b", "/a/b/"), ".");
    EXPECT_EQ(absolute_path("/a/b", relative_path("/a/b", "/a/b")), "/a/b");
    // Absolute results are normalised: "." and ".." parts resolved and doubled slashes collapsed.
    EXPECT_EQ(absolute_path("/a/b", "../c/./d.png"), "/a/c/d.png");
    EXPECT_EQ(absolute_path("/a/b", "/x//y.png"), "/x/y.png");
}

TEST(Project, SaveAndLoadRoundTrip) {
    TempDir dir;
    lumivex::test::make_dirs(dir / "proj");
    lumivex::test::make_dirs(dir / "pics");
    Project p;
    ProjectFrame f;
    f.path = dir / "pics/第一张.png";
    f.delay = 0.35;
    f.text.enabled = true;
    f.text.position = 2;
    f.text.font_name = "黑体";
    // 0x9d61ff is saved as "#ff619d": the lowest byte is written first.
    f.text.color = 0x9d61ff;
    f.text.outline_color = 0x000000;
    f.text.text = "你好 \"quoted\"\n";
    p.frames.push_back(f);
    f.path = dir / "proj/t.png";
    f.is_transition = true;
    p.frames.push_back(f);
    p.panel.size_from_first = false;
    p.panel.width = 640;
    p.panel.height = 360;
    p.panel.loop_index = 3;
    p.panel.color_index = 5;
    p.panel.bg_fill = 3;
    p.panel.icon_checked = true;
    p.panel.icon_path = dir / "pics/logo.png";
    std::string error;
    ASSERT_TRUE(save_project(dir / "proj/a.lvproj", p, &error)) << error;
    const std::string text = lumivex::test::read_file(dir / "proj/a.lvproj");
    // Frame paths are saved relative to the project file's folder, with non-ASCII names written as
    // is.
    EXPECT_NE(text.find("\"path\": \"../pics/第一张.png\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"color\": \"#ff619d\""), std::string::npos);

    Project back;
    ASSERT_TRUE(load_project(dir / "proj/a.lvproj", &back, &error)) << error;
    ASSERT_EQ(back.frames.size(), 2u);
    EXPECT_EQ(back.frames[0].path, dir / "pics/第一张.png");
    EXPECT_EQ(back.frames[0].delay, 0.35);
    EXPECT_EQ(back.frames[0].text.text, "你好 \"quoted\"\n");
    EXPECT_EQ(back.frames[0].text.color, 0x9d61ffu);
    EXPECT_EQ(back.frames[0].text.position, 2);
    EXPECT_TRUE(back.frames[1].is_transition);
    EXPECT_FALSE(back.panel.size_from_first);
    EXPECT_EQ(back.panel.width, 640);
    EXPECT_EQ(back.panel.loop_index, 3);
    EXPECT_EQ(back.panel.color_index, 5);
    EXPECT_EQ(back.panel.bg_fill, 3);
    EXPECT_EQ(back.panel.icon_path, dir / "pics/logo.png");

    // Truncated JSON fails with a message containing the format-error text.
    lumivex::test::write_file(dir / "bad.lvproj", "{\"version\": 1, \"frames\": [");
    EXPECT_FALSE(load_project(dir / "bad.lvproj", &back, &error));
    EXPECT_NE(error.find("项目文件格式不对"), std::string::npos);
    // A version number newer than the reader knows is rejected.
    lumivex::test::write_file(dir / "new.lvproj", "{\"version\": 99}");
    EXPECT_FALSE(load_project(dir / "new.lvproj", &back, &error));
    EXPECT_FALSE(load_project(dir / "missing.lvproj", &back, &error));
}

namespace {

// What a save writes and loads read back, to compare two locales.
struct ProjectNumbers {
    std::string saved;
    bool loaded = false;
    std::string error;
    std::vector<double> old_delays;    // from a file the previous writer made
    std::vector<double> saved_delays;  // from the file just saved
};

// Saves six delays, writes a hand-made file in the older number style, then loads both; `loaded`
// stays false if any step fails, with `error` explaining why.
ProjectNumbers project_numbers(const TempDir& dir) {
    ProjectNumbers r;
    Project p;
    for (double d :
         {0.35, static_cast<double>(0.07f), static_cast<double>(0.2f), 1.0, 0.1 + 0.2, 3600.0}) {
        ProjectFrame f;
        f.path = dir / "a.png";
        f.delay = d;
        p.frames.push_back(f);
    }
    if (!save_project(dir / "n.lvproj", p, &r.error)) return r;
    r.saved = lumivex::test::read_file(dir / "n.lvproj");
    lumivex::test::write_file(dir / "old.lvproj",
                              "{\"version\": 1, \"frames\": [{\"path\": \"a.png\", \"delay\": "
                              "0.25}, {\"path\": \"b.png\", \"delay\": 1.5e-1}, {\"path\": "
                              "\"c.png\", \"delay\": 0.070000000298023224}]}");
    Project back;
    if (!load_project(dir / "old.lvproj", &back, &r.error)) return r;
    for (const ProjectFrame& f : back.frames) r.old_delays.push_back(f.delay);
    if (!load_project(dir / "n.lvproj", &back, &r.error)) return r;
    for (const ProjectFrame& f : back.frames) r.saved_delays.push_back(f.delay);
    r.loaded = true;
    return r;
}

}  // namespace

TEST(Project, NumbersDoNotFollowTheLocale) {
    TempDir dir;
    const ProjectNumbers c = project_numbers(dir);
    ASSERT_TRUE(c.loaded) << c.error;
    // 0.070000000298023224 reads back equal to the float 0.07 widened to double.
    EXPECT_EQ(c.old_delays, (std::vector<double>{0.25, 0.15, static_cast<double>(0.07f)}));
    // The shortest text that reads back; a delay that is a float (transitions,
    // the settings' default) as the float's.
    for (const char* text : {"0.35,", "0.07,", "0.2,", "1,", "0.30000000000000004,", "3600,"})
        EXPECT_NE(c.saved.find(std::string("\"delay\": ") + text), std::string::npos)
            << text << "\n"
            << c.saved;
    // A delay longer than a GIF holds is kept in the file as written and
    // shortened to the GIF's longest when loaded.
    EXPECT_EQ(c.saved_delays, (std::vector<double>{0.35, 0.07, 0.2, 1.0, 0.1 + 0.2, 655.35}));

    // Switches to a locale whose decimal mark is a comma; saving and loading must produce
    // identical text and numbers.
    lumivex::test::CommaLocale comma;
    ASSERT_TRUE(comma.ok()) << lumivex::test::kCommaLocale << " is missing";
    const ProjectNumbers d = project_numbers(dir);
    EXPECT_TRUE(d.loaded) << d.error;
    EXPECT_EQ(d.saved, c.saved);
    EXPECT_EQ(d.old_delays, c.old_delays);
    EXPECT_EQ(d.saved_delays, c.saved_delays);
}
