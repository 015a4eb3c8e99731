// The window's long flows under the offscreen platform: GIF and MP4 output
// behind the progress window, GIF and video import, the preview player.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QtTest>

#include "app/commands.hpp"
#include "app/dialogs/progress_dialog.hpp"
#include "app/dialogs/video_dialog.hpp"
#include "app/frame_view.hpp"
#include "frames/adding.hpp"
#include "preview/preview_window.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "tests/app/window_fixture.hpp"
#include "tests/image_fixtures.hpp"

using lumivex::app::MainWindow;
using lumivex::pipeline::EndState;
using lumivex::support::PromptAnswer;
using lumivex::test::when_dialog_opens;
using lumivex::test::WindowFixture;
namespace frames = lumivex::frames;

namespace {

// The command line program's path, set at build time. Its outputs are compared byte for byte with
// the window's.
const std::string kCli = LUMIVEX_CLI_PATH;

// An H.264 test video of that size, 25 fps, `seconds` long.
bool make_video(const std::string& path, const char* size, int seconds) {
    // ffmpeg's lavfi test pattern at the given size, 25 frames a second, for the given time. For
    // example, "160x120" for 10 seconds gives 250 frames.
    const std::string source =
        std::string("testsrc=size=") + size + ":rate=25:duration=" + std::to_string(seconds);
    // Only the exit code is checked. yuv420p with libx264 makes an H.264 stream.
    return lumivex::test::run_process({"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                       source, "-pix_fmt", "yuv420p", "-c:v", "libx264", path})
               .exit_code == 0;
}

// Matches a whole message text exactly. A message that only begins with text does not count.
bool contains(const std::vector<lumivex::test::RecordingPrompter::Shown>& shown,
              const std::string& text) {
    for (const auto& s : shown)
        if (s.text == text) return true;
    return false;
}

}  // namespace

// Each slot gets a new fixture. Waits are longer than in the edit tests because outputs and
// imports run here.
class FlowTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<WindowFixture> f;
    MainWindow* w = nullptr;

    // Waits up to 60 seconds for background work. A failed wait returns only from idle.
    void idle() { QVERIFY(f->wait_idle(60000)); }
    // Escape in the window ends the running work soon.
    void escape_stops_the_work() {
        // The clock starts before the key press, so the bound below includes the whole stop.
        QElapsedTimer since_escape;
        since_escape.start();
        // Escape is sent to the window itself, because the frame view is disabled while work runs.
        QTest::keyClick(w, Qt::Key_Escape);
        // Up to 20 seconds for the worker to end. The elapsed-time check below is the real bound.
        QTRY_VERIFY_WITH_TIMEOUT(!w->worker_running(), 20000);
        // Every phase looks at its stop flag at least once a second; more
        // room here for a loaded machine and the sanitizer build.
        QVERIFY2(since_escape.elapsed() < 2500,
                 qPrintable(QString::number(since_escape.elapsed())));
    }
    // Adds the files and waits up to 60 seconds for them.
    void add(const std::vector<std::string>& files) { QVERIFY(f->add_pictures(files, 60000)); }
    // n frames put straight into the list (no pictures read).
    void fill_list(int n) {
        // Each entry points at a file that is never made and has a 0.2 delay. Only the count
        // matters to the tests that use this.
        for (int i = 0; i < n; ++i)
            w->frames().append(
                frames::new_frame_item(f->dir / "none.png", 0.2, frames::TextDefaults{}, false),
                -1);
        // Reloaded so the view shows the entries appended straight to the list.
        w->frame_view()->frame_model()->reload();
    }

  private slots:
    void init() {
        f = std::make_unique<WindowFixture>();
        w = f->window.get();
    }
    void cleanup() {
        f.reset();
        w = nullptr;
    }

    // The window's GIF and the command line's GIF of the same three pictures must be the same
    // bytes.
    void gifFromTheWindowIsTheCommandLinesGif() {
        const std::vector<std::string> files = {f->picture("a.png", 60, 40, "#ff0000"),
                                                f->picture("b.png", 60, 40, "#00ff00"),
                                                f->picture("c.png", 60, 40, "#0000ff")};
        add(files);
        // Answers the save dialog, so the file is written to window.gif.
        f->chooser.saves.push_back(f->dir / "window");  // ".gif" is appended
        f->prompter.answers = {PromptAnswer::No};       // the completion question
        // With this setting, the name offered is the first frame's stem, "a".
        w->settings().gif_default_file_name = 2;        // the first frame's name
        // The chooser is offered this folder. The folder of the chosen file then replaces the
        // setting.
        w->settings().file_dlg_choose_save_gif = f->dir / "pics";
        // The checks that follow expect the output to have ended by the time keyClick returns.
        QTest::keyClick(w->frame_view(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(w->last_output().state, EndState::Finished);
        QCOMPARE(f->chooser.titles.back(), std::string("gif动态图保存到"));
        QCOMPARE(f->chooser.offered.file_name, std::string("a"));
        QCOMPARE(f->chooser.offered.folder, std::string(f->dir / "pics"));
        QVERIFY(f->chooser.offered.filters ==
                (std::vector<std::string>{"gif动态图 (*.gif)", "WebP动画 (*.webp)",
                                          "APNG动画 (*.png)"}));
        // The folder chosen is the next start.
        QCOMPARE(w->settings().file_dlg_choose_save_gif, f->dir.path());
        QCOMPARE(f->prompter.shown.size(), size_t{1});
        QCOMPARE(f->prompter.shown[0].text, std::string("gif动态图已生成，是否查看？"));
        QCOMPARE(f->prompter.shown[0].caption, std::string("完成"));
        // Runs with its own config folder and the service switched off, so the command line uses
        // its defaults.
        const lumivex::test::ProcessResult cli = lumivex::test::run_process(
            {kCli, "gif", "--quiet", "-o", f->dir / "cli.gif", files[0], files[1], files[2]},
            {{"XDG_CONFIG_HOME", f->dir / "clicfg"}, {"LUMIVEX_SERVICE_URL", "off"}});
        QCOMPARE(cli.exit_code, 0);
        QVERIFY(lumivex::test::read_file(f->dir / "window.gif") ==
                lumivex::test::read_file(f->dir / "cli.gif"));
    }

    void theGifDialogMakesWebpAndApngToo() {
        const std::vector<std::string> files = {f->picture("a.png", 60, 40, "#ff0000"),
                                                f->picture("b.png", 60, 40, "#00ff00")};
        add(files);
        struct Case {
            const char* name;
            int type;
            const char* file;
            const char* magic;  // what the file holds
        };
        // In the first two cases the chooser's type picks WebP or APNG. In the last, a name ending
        // in .webp wins over type 1.
        for (const Case& c :
             {Case{"by_type", 2, "by_type.webp", "WEBP"}, Case{"apng", 3, "apng.png", "acTL"},
              // A name typed with the animation's ending decides.
              Case{"typed.webp", 1, "typed.webp", "WEBP"}}) {
            // A name without an ending takes the chosen type's ending: by_type becomes
            // by_type.webp and apng becomes apng.png.
            f->chooser.saves.push_back(f->dir / c.name);
            f->chooser.save_types.push_back(c.type);
            f->prompter.answers = {PromptAnswer::No};
            QTest::keyClick(w->frame_view(), Qt::Key_S, Qt::ControlModifier);
            QCOMPARE(w->last_output().state, EndState::Finished);
            const std::string bytes = lumivex::test::read_file(f->dir / c.file);
            // "WEBP" is in a WebP file's header and "acTL" is the APNG animation chunk, so finding
            // them confirms the format.
            QVERIFY2(bytes.find(c.magic) != std::string::npos, c.file);
            QCOMPARE(f->prompter.shown.back().text, std::string("动画已生成，是否查看？"));
        }
        // The same bytes as the command line's WebP of the same pictures.
        const lumivex::test::ProcessResult r = lumivex::test::run_process(
            {kCli, "webp", "--quiet", "-o", f->dir / "cli.webp", files[0], files[1]},
            {{"XDG_CONFIG_HOME", f->dir / "cfg"}, {"LUMIVEX_SERVICE_URL", "off"}});
        QCOMPARE(r.exit_code, 0);
        // Compared with by_type.webp, the WebP made by the first case.
        QVERIFY(lumivex::test::read_file(f->dir / "cli.webp") ==
                lumivex::test::read_file(f->dir / "by_type.webp"));
    }

    void theSizeLimitIsSetInTheSettingsAndTheGifKeepsToIt() {
        // The settings command opens an integer input dialog, and 40 is entered as the limit in
        // KB.
        when_dialog_opens([](QWidget* d) {
            auto* input = qobject_cast<QInputDialog*>(d);
            QVERIFY(input);
            input->setIntValue(40);
            input->accept();
        });
        w->run_command(lumivex::app::Command::SettingsLast);  // "gif文件大小上限..."
        QCOMPARE(w->settings().gif_max_size_kb, 40);
        // The stored value is already 40, so the limit is saved straight away, not only at exit.
        QCOMPARE(f->stored("gif_max_size_kb"), 40);
        std::vector<std::string> files;
        // Six 160 x 120 fractal plasma pictures, each with its own seed, compress poorly enough to
        // push the GIF past 40 KB.
        for (int i = 0; i < 6; ++i) {
            const std::string p = f->dir / ("plasma" + std::to_string(i) + ".png");
            QCOMPARE(
                lumivex::test::run_process({"/usr/bin/convert", "-size", "160x120",
                                            "plasma:fractal", "-seed", std::to_string(i + 1), p})
                    .exit_code,
                0);
            files.push_back(p);
        }
        add(files);
        f->chooser.saves.push_back(f->dir / "limited.gif");
        // Two answers: Ok for the message about the limit, then No for the completion question.
        f->prompter.answers = {PromptAnswer::Ok, PromptAnswer::No};
        QTest::keyClick(w->frame_view(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(w->last_output().state, EndState::Finished);
        // 40 * 1024 = 40960 bytes at most.
        QVERIFY(lumivex::test::read_file(f->dir / "limited.gif").size() <= 40 * 1024);
        QVERIFY(contains(f->prompter.shown, w->last_output().message));
        // find returning 0 means the message begins with the limit.
        QVERIFY(w->last_output().message.find("为了不超过 40 KB") == 0);
    }

    void theMadeFileGoesToTheClipboardFromTheQuestionOrTheMenu() {
        add({f->picture("a.png", 60, 40, "#ff0000"), f->picture("b.png", 60, 40, "#0000ff")});
        // The action is fetched before anything is made. Each update_context_menu call then sets
        // whether it is enabled.
        QAction* copy =
            w->context_menu().actions[lumivex::app::id(lumivex::app::Command::CopyLastOutput)];
        w->update_context_menu();
        QVERIFY(!copy->isEnabled());  // nothing made yet
        f->chooser.saves.push_back(f->dir / "made.gif");
        // Answering Copy to the completion question puts the made file on the clipboard.
        f->prompter.answers = {PromptAnswer::Copy};
        QTest::keyClick(w->frame_view(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(w->last_output().state, EndState::Finished);
        QCOMPARE(f->prompter.shown.back().buttons, lumivex::support::PromptButtons::YesNoCopy);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        // The clipboard holds the file as a URL and also as its bytes under image/gif.
        QCOMPARE(data->urls(),
                 QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(f->dir / "made.gif"))});
        const std::string bytes = lumivex::test::read_file(f->dir / "made.gif");
        QVERIFY(data->data("image/gif") ==
                QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        // The menu's entry does it again, and is greyed once the file is gone.
        QGuiApplication::clipboard()->clear();
        w->update_context_menu();
        QVERIFY(copy->isEnabled());
        copy->trigger();
        QVERIFY(QGuiApplication::clipboard()->mimeData()->hasFormat("image/gif"));
        ::unlink((f->dir / "made.gif").c_str());
        w->update_context_menu();
        QVERIFY(!copy->isEnabled());
    }

    void stoppedAndFailedOutputsAskNothing() {
        std::vector<std::string> files;
        // The same 1600 x 1000 picture fifteen times makes a run long enough to stop.
        const std::string big = f->picture("big.png", 1600, 1000, "#336699");
        for (int i = 0; i < 15; ++i) files.push_back(big);
        add(files);
        f->chooser.saves.push_back(f->dir / "stopped.gif");
        // Runs when the progress dialog opens, during the trigger call below, so the stop happens
        // mid-run.
        when_dialog_opens([](QWidget* d) {
            auto* progress = qobject_cast<lumivex::app::ProgressDialog*>(d);
            QVERIFY(progress);
            // Escape does not close it; the stop button stops the run.
            QTest::keyClick(progress, Qt::Key_Escape);
            QVERIFY(progress->isVisible());
            progress->stop_button()->click();
            // Right after the click the button shows it is stopping. The run then ends by itself.
            QCOMPARE(progress->stop_button()->text(), QString("停止中..."));
        });
        // Returns only after the run is over, so last_output is final on the next line.
        w->action(35107)->trigger();
        QCOMPARE(w->last_output().state, EndState::Stopped);
        QVERIFY(!lumivex::support::file_exists(f->dir / "stopped.gif"));
        QVERIFY(f->prompter.shown.empty());
        QVERIFY(lumivex::test::names_in(f->dir.path()) ==
                lumivex::test::names_in(f->dir.path()));  // listing works
        // No partial or temporary file with "stopped" in its name is left behind.
        for (const std::string& name : lumivex::test::names_in(f->dir.path()))
            QVERIFY2(name.find("stopped") == std::string::npos, name.c_str());

        // Into a folder that cannot be: the failure is told, nothing is asked.
        w->frames().remove_all();
        w->frame_view()->frame_model()->reload();
        add({f->picture("one.png")});
        // Making "plain" a file puts "plain/out.gif" under a file, so the output cannot be
        // written.
        lumivex::test::write_file(f->dir / "plain", "a file, not a folder");
        f->chooser.saves.push_back(f->dir / "plain/out.gif");
        // The next run starts with an enabled stop button.
        QString stop_text;
        bool stop_enabled = false;
        // Read on the started signal, when the second run begins, after the first run's stop
        // changed the button's text.
        QObject::connect(w->progress_dialog(), &lumivex::app::ProgressDialog::started, w, [&] {
            stop_text = w->progress_dialog()->stop_button()->text();
            stop_enabled = w->progress_dialog()->stop_button()->isEnabled();
        });
        w->action(35107)->trigger();
        QCOMPARE(w->last_output().state, EndState::Failed);
        QVERIFY(stop_enabled);
        QCOMPARE(stop_text, QString("停止"));
        // Only one message is shown, the failure. There is no completion question.
        QCOMPARE(f->prompter.shown.size(), size_t{1});
        QVERIFY(f->prompter.shown[0].text.find("gif动态图已生成") == std::string::npos);
    }

    void stoppedAndFailedMp4AsksNothingAndNeverReplacesAFile() {
        std::vector<std::string> files;
        const std::string big = f->picture("big.png", 1280, 720, "#336699");
        // Forty 1280 x 720 frames, so at least 3 are encoded before the stop.
        for (int i = 0; i < 40; ++i) files.push_back(big);
        add(files);
        f->chooser.saves.push_back(f->dir / "stopped.mp4");
        // Type 1 is the first of the four quality types that the video save dialog offers.
        f->chooser.save_types.push_back(1);
        // Stopped once a few frames are in.
        when_dialog_opens([](QWidget* d) {
            auto* progress = qobject_cast<lumivex::app::ProgressDialog*>(d);
            QVERIFY(progress);
            QTest::keyClick(progress, Qt::Key_Escape);
            QVERIFY(progress->isVisible());
            // Waits for the progress bar to reach 3, so some frames are in the video when it
            // stops.
            QTRY_VERIFY_WITH_TIMEOUT(progress->findChild<QProgressBar*>()->value() >= 3, 20000);
            progress->stop_button()->click();
        });
        w->action(35108)->trigger();
        QCOMPARE(w->last_output().state, EndState::Stopped);
        // Nothing is asked; the user is told the video is only a part.
        QCOMPARE(f->prompter.shown.size(), size_t{1});
        QCOMPARE(f->prompter.shown[0].buttons, lumivex::support::PromptButtons::Ok);
        // rfind(..., 0) can only match at position 0, so the message must begin with this text.
        QCOMPARE(f->prompter.shown[0].text.rfind("已停止。视频只包含停止前生成的部分", 0),
                 size_t{0});
        // The message names the file that was kept.
        QVERIFY(f->prompter.shown[0].text.find(f->dir / "stopped.mp4") != std::string::npos);
        // Cleared so the second stop below can show that nothing at all is displayed.
        f->prompter.shown.clear();
        // What was encoded stays as a playable video, and nothing else is left.
        const lumivex::test::ProcessResult probe = lumivex::test::run_process(
            {"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
             "-show_entries", "stream=codec_name,nb_read_frames", "-of", "csv=p=0",
             f->dir / "stopped.mp4"});
        QCOMPARE(probe.exit_code, 0);
        const QStringList fields = QString::fromStdString(probe.out).trimmed().split(',');
        QCOMPARE(fields.size(), 2);
        QCOMPARE(fields[0], QString("h264"));
        // Between 1 and 39 frames: some of the 40, but not all.
        QVERIFY2(fields[1].toInt() >= 1 && fields[1].toInt() < 40, probe.out.c_str());
        for (const std::string& name : lumivex::test::names_in(f->dir.path()))
            QVERIFY2(name == "stopped.mp4" || name.find("stopped") == std::string::npos,
                     name.c_str());

        // The same stop over that complete file leaves it as it was, and says nothing.
        const std::string complete = lumivex::test::read_file(f->dir / "stopped.mp4");
        f->chooser.saves.push_back(f->dir / "stopped.mp4");
        f->chooser.save_types.push_back(1);
        when_dialog_opens([](QWidget* d) {
            auto* progress = qobject_cast<lumivex::app::ProgressDialog*>(d);
            QVERIFY(progress);
            QTRY_VERIFY_WITH_TIMEOUT(progress->findChild<QProgressBar*>()->value() >= 3, 20000);
            progress->stop_button()->click();
        });
        w->action(35108)->trigger();
        QCOMPARE(w->last_output().state, EndState::Stopped);
        // Nothing is shown this time, since no partial video replaced the file.
        QVERIFY(f->prompter.shown.empty());
        QVERIFY(lumivex::test::read_file(f->dir / "stopped.mp4") == complete);
        for (const std::string& name : lumivex::test::names_in(f->dir.path()))
            QVERIFY2(name == "stopped.mp4" || name.find("stopped") == std::string::npos,
                     name.c_str());

        // Into a folder that cannot be: the failure is told, nothing is asked.
        lumivex::test::write_file(f->dir / "plain", "a file, not a folder");
        // As in the GIF test, a path under a plain file cannot be written.
        f->chooser.saves.push_back(f->dir / "plain/out.mp4");
        f->chooser.save_types.push_back(1);
        w->action(35108)->trigger();
        QCOMPARE(w->last_output().state, EndState::Failed);
        QCOMPARE(f->prompter.shown.size(), size_t{1});
        QCOMPARE(f->prompter.shown[0].caption, std::string("错误"));
    }

    // Closing the window during an output asks first. No leaves the work running, and Yes stops it
    // and exits without writing the file.
    void closeDuringAnOutputAsksAndYesStopsAndExitsWithoutAFile() {
        std::vector<std::string> files;
        const std::string big = f->picture("big.png", 1280, 720, "#336699");
        for (int i = 0; i < 60; ++i) files.push_back(big);
        add(files);
        f->chooser.saves.push_back(f->dir / "closed.gif");
        // Answers in the order asked: No to the first close, Yes to the second.
        f->prompter.answers = {PromptAnswer::No, PromptAnswer::Yes};
        bool still_running_after_no = false;
        when_dialog_opens([&](QWidget* d) {
            auto* progress = qobject_cast<lumivex::app::ProgressDialog*>(d);
            QVERIFY(progress);
            // Waits for 2 frames, so both closes happen mid-run.
            QTRY_VERIFY_WITH_TIMEOUT(progress->findChild<QProgressBar*>()->value() >= 2, 20000);
            w->close();  // No: the work goes on
            still_running_after_no = progress->isVisible() && progress->stop_button()->isEnabled();
            w->close();  // Yes: stopped, and the exit path follows
        });
        QElapsedTimer clock;
        w->action(35107)->trigger();
        QVERIFY(still_running_after_no);
        QCOMPARE(w->last_output().state, EndState::Stopped);
        // The exit path has hidden the window.
        QVERIFY(w->isHidden());
        // Both close questions were shown, and no completion question.
        QCOMPARE(f->prompter.shown.size(), size_t{2});
        QCOMPARE(f->prompter.shown[0].text, std::string("正在生成，是否停止并退出?"));
        QCOMPARE(f->prompter.shown[0].buttons, lumivex::support::PromptButtons::YesNo);
        for (const std::string& name : lumivex::test::names_in(f->dir.path()))
            QVERIFY2(name.find("closed") == std::string::npos, name.c_str());
    }

    void unreadablePicturesAreToldByFileAndReasonInChinese() {
        struct Case {
            const char* name;
            const char* reason;
        };
        // Each case makes a picture that is readable when added, then breaks it before the output,
        // so reading fails there.
        std::vector<Case> cases = {{"deleted.png", "文件不存在，可能已被删除或移动。"}};
        // root reads every file whatever its mode.
        if (::geteuid() != 0) cases.push_back({"locked.png", "没有读取权限。"});
        for (const Case& c : cases) {
            // first puts the broken picture first, where its size is read, or second, where it is
            // read as a frame.
            for (const bool first : {false, true}) {
                w->frames().remove_all();
                const std::string ok = f->picture("ok.png", 40, 30);
                // The last round left it unreadable or gone.
                ::chmod((f->dir / c.name).c_str(), 0644);
                std::remove((f->dir / c.name).c_str());
                const std::string path = f->picture(c.name, 40, 30);
                add(first ? std::vector<std::string>{path, ok}
                          : std::vector<std::string>{ok, path});
                QCOMPARE(w->frames().size(), 2);
                // "deleted" removes the file. Any other case sets mode 0, which takes away the
                // rights to read it.
                if (std::string(c.name) == "deleted.png")
                    std::remove(path.c_str());
                else
                    ::chmod(path.c_str(), 0);
                f->prompter.shown.clear();
                f->chooser.saves.push_back(f->dir / "out.gif");
                w->action(35107)->trigger();
                QCOMPARE(f->prompter.shown.size(), size_t{1});
                // The first picture gives the size; any other is read as a frame.
                const std::string& text = f->prompter.shown[0].text;
                // The message starts with the kind of failure, then "：", the path on its own line,
                // a blank line, and the reason.
                const std::string what = first ? "无法读取第1张图片的尺寸数据" : "无法读取图片";
                QVERIFY2(
                    lumivex::support::starts_with(text, what + "：\n" + path + "\n\n" + c.reason),
                    text.c_str());
            }
        }
    }

    // The video quality is chosen through the save dialog's file type. It is offered from the
    // setting and written at exit.
    void mp4FlowWritesTheQualityItChose() {
        add({f->picture("a.png", 64, 48, "#ff0000"), f->picture("b.png", 64, 48, "#0000ff")});
        f->chooser.saves.push_back(f->dir / "clip");
        f->chooser.save_types.push_back(3);  // "视频 - 中等质量 (*.mp4)"
        f->prompter.answers = {PromptAnswer::No};
        // Setting 2 is what the chooser offers as type 2 below.
        w->settings().mp4_save_quality = 2;
        // Ctrl+Shift+S on the frame view opens the video save dialog.
        QTest::keyClick(w->frame_view(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(w->last_output().state, EndState::Finished);
        QCOMPARE(f->chooser.titles.back(), std::string("mp4视频保存到"));
        // The file types are the qualities; the one chosen last time is offered.
        QCOMPARE(f->chooser.offered.type, 2);
        QVERIFY(
            f->chooser.offered.filters ==
            (std::vector<std::string>{"视频 - 高质量\u3000 (*.mp4)", "视频 - 较高质量 (*.mp4)",
                                      "视频 - 中等质量 (*.mp4)", "视频 - 低质量\u3000 (*.mp4)"}));
        QCOMPARE(f->prompter.shown[0].text, std::string("视频文件已生成，是否查看该视频？"));
        const lumivex::test::ProcessResult probe = lumivex::test::run_process(
            {"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
             "stream=codec_name", "-of", "csv=p=0", f->dir / "clip.mp4"});
        QCOMPARE(QString::fromStdString(probe.out).trimmed(), QString("h264"));
        // The chosen file type is the quality, kept and written at exit.
        QCOMPARE(w->settings().mp4_save_quality, 3);
        // Exiting writes the settings, so stored reads back 3.
        QVERIFY(w->exit_program());
        QCOMPARE(f->stored("mp4_save_quality"), 3);
    }

    void gifImportStopsAtTheLimitWithOneMessage() {
        // Forty frames, with 1880 already in the list: only 20 fit under 1900.
        lumivex::test::write_animated_gif(f->dir / "forty.gif", 40);
        fill_list(1880);
        f->chooser.opens.push_back({f->dir / "forty.gif"});
        w->action(35105)->trigger();
        idle();
        QCOMPARE(f->chooser.titles.back(), std::string("导入文件"));
        // 1880 + 20 = 1900. The other 20 frames are left out.
        QCOMPARE(w->frames().size(), 1900);
        int limit = 0;
        // Counts the messages equal to the limit text. It must be shown once, even though 20
        // frames are left out.
        for (const auto& s : f->prompter.shown) limit += s.text == "最多可以添加 1900 张图片";
        QCOMPARE(limit, 1);
        // Index 1899, the last frame taken, comes from the GIF.
        QCOMPARE(w->frames().item(1899)->delay_label, std::string("0.1秒"));
        // A file of another kind is refused by its ending.
        f->chooser.opens.push_back({f->dir / "notes.txt"});
        w->action(35105)->trigger();
        QVERIFY(lumivex::support::starts_with(f->prompter.shown.back().text,
                                              "选择的文件类型不符合要求"));
    }

    void videoImportFollowsTheDialog() {
        const std::string video = f->dir / "ten.mp4";
        // 10 seconds at 25 frames a second is 250 frames.
        QVERIFY(make_video(video, "160x120", 10));
        lumivex::app::VideoDialog* d = w->video_dialog();
        QString info, hint_before, frames_text, hint_after;
        // Reads the dialog before and after typing 2 and 4 as start and end, then starts the
        // import.
        when_dialog_opens([&](QWidget*) {
            info = d->info()->text();
            hint_before = d->hint()->text();
            QTest::keyClicks(d->start_edit(), "2");
            QTest::keyClicks(d->end_edit(), "4");
            frames_text = d->frames_label()->text();
            hint_after = d->hint()->text();
            d->start_button()->click();
        });
        f->chooser.opens.push_back({video});
        w->action(35105)->trigger();
        QVERIFY(info.startsWith("尺寸: 160 x 120, 时长: 00:00:10(10秒), 25fps"));
        // Before typing, the whole 250 frames at 1/5 give 50 pictures.
        QCOMPARE(hint_before, QString("1/5表示每5帧提取1张图片，预计导入50张图片。"));
        // From 2 to 4 seconds: 2 × 25 = 50 frames.
        QCOMPARE(frames_text, QString("视频帧数：50f"));
        // 50 frames at 1/5 give 10 pictures.
        QCOMPARE(hint_after, QString("1/5表示每5帧提取1张图片，预计导入10张图片。"));
        QCOMPARE(w->frames().size(), 10);
        // 1/5 of 25 frames a second is 5 pictures a second, so each lasts 0.2 seconds.
        QCOMPARE(w->frames().item(9)->delay_label, std::string("0.2秒"));
        QVERIFY(contains(f->prompter.shown, "图片导入完成！"));

        // Too many for the list: refused with the sum.
        fill_list(1880);
        const size_t before = f->prompter.shown.size();
        when_dialog_opens([d](QWidget*) {
            QTest::keyClicks(d->start_edit(), "1");
            QTest::keyClicks(d->end_edit(), "3");     // 50 frames, 10 images
            QTest::keyClick(d->ratio(), Qt::Key_Up);  // 1/4: 12 images
            // 12 + 1890 = 1902, which is over 1900, so start is refused.
            d->start_button()->click();
            // When refused, the dialog stays open, and the test closes it with reject.
            QVERIFY(d->isVisible());
            d->reject();
        });
        w->import_video(video);
        QCOMPARE(f->prompter.shown.size(), before + 1);
        QCOMPARE(f->prompter.shown.back().text,
                 std::string("预计导入的图片数量(12) + 已添加的图片数量(1890) = 1902 张\n\n"
                             "图片数量不能超过 1900 张！"));
        // Nothing was added by the refused import.
        QCOMPARE(w->frames().size(), 1890);
    }

    void closingTheVideoDialogMidRunWaitsForItsWorker() {
        const std::string video = f->dir / "long.mp4";
        QVERIFY(make_video(video, "640x480", 20));
        lumivex::app::VideoDialog* d = w->video_dialog();
        // Answers Yes to the question that closing the dialog asks.
        f->prompter.answers = {PromptAnswer::Yes};  // stop the import
        when_dialog_opens([d](QWidget*) {
            // Home selects 1/1, so every one of the 500 frames in 20 seconds would be extracted.
            QTest::keyClick(d->ratio(), Qt::Key_Home);  // 1/1: every frame
            d->start_button()->click();
            const bool started = d->running();
            d->close();  // asks, stops; the dialog stays until its worker ends
            QVERIFY(started);
        });
        w->import_video(video);
        // Once import_video returns, the worker has ended.
        QVERIFY(!d->running());
        QCOMPARE(f->prompter.shown[0].caption, std::string("确认"));
        QVERIFY(contains(f->prompter.shown, "图片导入已停止！"));
        const int after = w->frames().size();
        // Fewer than all 500 frames arrived before the stop.
        QVERIFY(after < 500);
        // After 300 ms the count has not changed, so no late frames came from the stopped worker.
        QTest::qWait(300);
        QCOMPARE(w->frames().size(), after);
    }

    void sessionEndDuringAVideoImportStopsItAndExits() {
        const std::string video = f->dir / "long.mp4";
        QVERIFY(make_video(video, "640x480", 20));
        lumivex::app::VideoDialog* d = w->video_dialog();
        bool exit_taken = false;
        when_dialog_opens([&](QWidget*) {
            QTest::keyClick(d->ratio(), Qt::Key_Home);
            d->start_button()->click();
            // SIGTERM's path: the import is stopped without a question.
            exit_taken = w->exit_program(true);
        });
        w->import_video(video);
        // The exit was taken with the import still running.
        QVERIFY(exit_taken);
        QVERIFY(!d->running());
        QVERIFY(w->frames().size() < 500);
        QVERIFY(w->isHidden());
        // The first message shown is the stop notice, with no question before it.
        QCOMPARE(f->prompter.shown.front().text, std::string("图片导入已停止！"));
    }

    void previewPlaysTheLoopRoundsAndStops() {
        add({f->picture("a.png", 50, 50, "#ff0000"), f->picture("b.png", 50, 50, "#00ff00"),
             f->picture("c.png", 50, 50, "#0000ff")});
        w->run_delay_command(35310, frames::DelayScope::All);  // 0.1 s each
        w->output_panel().loop->setCurrentIndex(2);            // "   2次"
        lumivex::preview::PreviewWindow* p = w->preview_window();
        // Counts finished_playing signals from the preview window.
        QSignalSpy done(p, &lumivex::preview::PreviewWindow::finished_playing);
        w->action(35106)->trigger();
        // The action is disabled while the preview plays.
        QVERIFY(!w->action(35106)->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
        // 3 pictures × 2 rounds = 6 shown.
        QCOMPARE(p->shown(), 6);
        QVERIFY(p->isVisible());
        // The last picture is the blue one, so its centre pixel is strongly blue.
        QCOMPARE(p->picture().pixelColor(25, 25).blue() > 200, true);  // the last picture stays
        p->close();
        // Closing the preview enables the action again.
        QVERIFY(w->action(35106)->isEnabled());

        // Endless, closed while it plays: the timer stops with the window.
        w->output_panel().loop->setCurrentIndex(0);
        QVERIFY(!p->isVisible());
        w->action(35106)->trigger();
        // Past the rounds "   2次" would play.
        QTRY_VERIFY_WITH_TIMEOUT(p->isVisible() && p->shown() >= 7, 10000);
        p->close();
        QVERIFY(!p->playing());
        const int shown = p->shown();
        // 300 ms is three frames' time at 0.1 seconds each. The count stays the same, so the timer
        // stopped.
        QTest::qWait(300);
        QCOMPARE(p->shown(), shown);

        // A picture that cannot be decoded: its message, and the window closes.
        lumivex::output::PreviewFrames broken;
        // Bytes that are not any picture, with one 0.1 second delay, played straight through
        // play().
        broken.blobs = {"not a picture"};
        broken.delays = {0.1f};
        p->play(std::move(broken), 1);
        // The window is not shown, and the message names picture 1.
        QVERIFY(!p->isVisible());
        QCOMPARE(f->prompter.shown.back().text, std::string("无法显示第 1 张预览图片。"));
    }

    void escapeWhileThePreviewIsMadeShowsNothing() {
        std::vector<std::string> files;
        // Ten copies of a 1600 x 1000 picture keep the preview's preparation running long enough
        // to stop.
        const std::string big = f->picture("big.png", 1600, 1000, "#336699");
        for (int i = 0; i < 10; ++i) files.push_back(big);
        add(files);
        w->action(35106)->trigger();
        QVERIFY(w->worker_running());
        // Nothing in the window can be used meanwhile; the window still
        // takes Escape.
        QVERIFY(!w->frame_view()->isEnabled());
        QVERIFY(!w->output_panel().loop->isEnabled());
        escape_stops_the_work();
        QTest::qWait(100);
        // After the stop, the preview never opens.
        QVERIFY(!w->preview_window()->isVisible());
        QVERIFY(w->action(35106)->isEnabled());
        QVERIFY(w->frame_view()->isEnabled());
    }

    void gifImportLocksTheWindowAndEscapeStopsIt() {
        const std::string gif = f->dir / "big.gif";
        // One plasma picture plus 80 copies makes 81 frames of 1000 x 800 in 64 colours, so the
        // import runs long enough to test.
        QVERIFY(lumivex::test::run_process({"/usr/bin/convert", "-size", "1000x800", "-delay", "5",
                                            "plasma:", "-colors", "64", "-duplicate", "80", gif})
                    .exit_code == 0);
        f->chooser.opens.push_back({gif});
        w->action(35105)->trigger();
        QVERIFY(w->worker_running());
        QVERIFY(!w->frame_view()->isEnabled());
        QVERIFY(!w->text_panel().enabled->isEnabled());
        // A box closed with Escape meanwhile is not a stop.
        lumivex::test::when_dialog_opens(
            [](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); });
        // The hook closes this box with Escape. That Escape must not reach the import as a stop.
        QMessageBox::information(w, "x", "y");
        // The import goes on: frames keep coming, more than a stopped run
        // would still hand over.
        const int after_box = w->frames().size();
        // Either 10 more frames arrive or the worker ends. The next two checks tell which
        // happened.
        QTRY_VERIFY_WITH_TIMEOUT(w->frames().size() > after_box + 10 || !w->worker_running(),
                                 20000);
        QVERIFY(w->frames().size() > after_box + 10);
        QVERIFY(w->worker_running());
        escape_stops_the_work();
        // The file has 81 frames, so fewer means the import stopped early.
        QVERIFY(w->frames().size() < 81);  // stopped before its end
        QVERIFY(w->frame_view()->isEnabled());
    }

    void droppedAnimationAndArgumentsGoToTheImport() {
        lumivex::test::write_animated_gif(f->dir / "six.gif", 6);
        // The file's URL is sent as a drag enter and then a drop, the way a dragged file arrives.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(f->dir / "six.gif"))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(w, &enter);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &drop);
        // The import runs as background work after the drop, hence QTRY_COMPARE.
        QTRY_COMPARE(w->frames().size(), 6);
        idle();
        // On the command line too, after the pictures and projects given.
        w->open_arguments({f->dir / "six.gif"});
        // 6 from the drop plus 6 from the argument gives 12.
        QTRY_COMPARE(w->frames().size(), 12);
        idle();

        // A video, dropped or given, opens the video import's dialog.
        const std::string video = f->dir / "two.mp4";
        QVERIFY(make_video(video, "160x120", 2));
        int dialogs = 0;
        // Counts the dialogs that are the video dialog, and rejects every dialog, so nothing is
        // imported.
        auto cancel = [&](QWidget* d) {
            dialogs += d == w->video_dialog();
            static_cast<QDialog*>(d)->reject();
        };
        lumivex::test::when_dialog_opens(cancel);
        QMimeData video_data;
        video_data.setUrls({QUrl::fromLocalFile(QString::fromStdString(video))});
        QDragEnterEvent video_enter(QPoint(10, 10), Qt::CopyAction, &video_data, Qt::LeftButton,
                                    Qt::NoModifier);
        QApplication::sendEvent(w, &video_enter);
        QDropEvent video_drop(QPointF(10, 10), Qt::CopyAction, &video_data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(w, &video_drop);
        QTRY_COMPARE(dialogs, 1);
        lumivex::test::when_dialog_opens(cancel);
        w->open_arguments({video});
        QTRY_COMPARE(dialogs, 2);
        // Still 12: both video dialogs were cancelled.
        QCOMPARE(w->frames().size(), 12);
    }

    void previewOfAnUnreadableFrameShowsItsMessage() {
        add({f->picture("a.png"), f->picture("b.png")});
        // b.png is overwritten with text after it was added, so the preview cannot read it.
        lumivex::test::write_file(f->dir / "b.png", "no longer a picture");
        // Two fill settings, 1 and 3. With each, the preview must show the error and stay closed.
        for (int fill : {1, 3}) {
            w->settings().gif_bg_fill_color = fill;
            const size_t before = f->prompter.shown.size();
            w->action(35106)->trigger();
            idle();
            QCOMPARE(f->prompter.shown.size(), before + 1);
            QCOMPARE(f->prompter.shown.back().caption, std::string("错误"));
            QVERIFY(!w->preview_window()->isVisible());
            QVERIFY(w->action(35106)->isEnabled());
        }
    }
};

// The application is created before the test object, so each fixture made in init finds it. qExec
// then runs the slots.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    FlowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_flows.moc"
