// Undo in the window with 1900 frames: how long Ctrl+Z of Ctrl+D keeps the
// window's thread, and how much a full history costs. Not a test:
// bench/undo_1900.sh runs it and prints the figures.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/frame_view.hpp"
#include "output/project.hpp"
#include "tests/app/bench_util.hpp"
#include "tests/app/window_fixture.hpp"

using lumivex::app::Command;
using lumivex::test::timed_ms;
using lumivex::test::WindowFixture;

namespace {

// The process's resident memory in MB.
double resident_mb() {
    // Each line of the status file is a name and a value in kB, such as "VmRSS:   204800 kB"; stod
    // skips the spaces and stops at " kB", and dividing by 1024 gives MB (204800 → 200). Returns 0
    // when the file or the line is missing.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int n = lumivex::test::frames_asked(argc, argv);
    WindowFixture f;
    lumivex::app::MainWindow* w = f.window.get();
    w->show();
    std::vector<std::string> files;
    // Only 50 file names are used, so frames i and i+50 share a name; the colour alternates with
    // the parity of i.
    for (int i = 0; i < n; ++i)
        files.push_back(f.picture("frame_with_a_longer_name_" + std::to_string(i % 50) + ".png",
                                  400, 400, i % 2 ? "#3366cc" : "#cc6633"));
    w->add_dropped(files);
    while (w->worker_running()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QApplication::processEvents();
    std::printf("frames: %d\n", w->frames().size());
    // The baseline is taken after adding, so the later difference shows only what the editing
    // steps added.
    const double start_mb = resident_mb();

    // A long session: every step touches every frame, and the history fills.
    if (w->text_panel().font->count() > 0) w->text_panel().enabled->click();
    w->frames().clear_selection();
    int steps = 0;
    // Each round runs five commands and counts 5 steps, so 150 steps take 30 rounds; round % 9, %
    // 5 and % 7 vary the delays and the text position, so consecutive rounds do not repeat the
    // same values.
    for (int round = 0; steps < 150; ++round) {
        w->run_delay_command(35310 + round % 9, lumivex::frames::DelayScope::All);
        w->run_command(lumivex::app::nth(Command::TextTopLeft, round % 5));
        w->run_command(Command::Reverse);
        w->run_delay_command(35321 + round % 7, lumivex::frames::DelayScope::All);
        // Every frame except the last is selected, so the block has a place to move right into;
        // show_list_selection passes the list's selection on to the view.
        w->frames().select_all();
        w->frames().set_selected(n - 1, false);
        w->frame_view()->show_list_selection();
        w->run_command(Command::MoveRight);
        w->frames().clear_selection();
        w->frame_view()->show_list_selection();
        steps += 5;
    }
    // The history's own byte count is divided by 1e6, so it is in decimal MB, while resident
    // memory is in 1024-based units.
    std::printf("history: %zu steps (limit %zu), %.1f MB by its own count\n", w->history().size(),
                w->history().limit(), static_cast<double>(w->history().bytes()) / 1e6);
    std::printf("resident memory: %.1f MB after adding, %.1f MB after %d steps (+%.1f MB)\n",
                start_mb, resident_mb(), steps, resident_mb() - start_mb);

    // timed_ms also processes the events the command posted, so the time shown includes that
    // follow-up work on the window's thread.
    std::printf("Ctrl+D on %d frames: %.1f ms\n", n,
                timed_ms([&] { w->run_command(Command::RemoveAll); }));
    std::printf("Ctrl+Z, the %d frames back: %.1f ms\n", n,
                timed_ms([&] { w->run_command(Command::Undo); }));
    std::printf("frames: %d\n", w->frames().size());
    std::printf("Ctrl+Shift+Z, removed again: %.1f ms\n",
                timed_ms([&] { w->run_command(Command::Redo); }));
    std::printf("Ctrl+Z again: %.1f ms\n", timed_ms([&] { w->run_command(Command::Undo); }));
    // One timing covers both setting a delay on every frame and undoing it.
    std::printf("undo of a delay on every frame: %.1f ms\n", timed_ms([&] {
                    w->run_delay_command(35314, lumivex::frames::DelayScope::All);
                    w->run_command(Command::Undo);
                }));
    // What the recovery file's writer does each second the session changed.
    std::printf("the session as a recovery file: %.1f ms\n", timed_ms([&] {
                    // Only the text is produced and its size is printed; nothing is written to
                    // r.lvproj, and the error string is not read.
                    lumivex::output::Project project;
                    project.frames = lumivex::output::project_frames(w->frames());
                    project.panel = w->panel_choices();
                    std::string error;
                    const auto text =
                        lumivex::output::project_text(f.dir / "r.lvproj", project, &error);
                    if (text) std::printf("(%zu bytes) ", text->size());
                }));
    std::printf("history after: %.1f MB by its own count, resident %.1f MB\n",
                static_cast<double>(w->history().bytes()) / 1e6, resident_mb());
    return 0;
}
