// The window with 1900 frames: how long the user-interface thread is busy for
// each action (adding the frames, selecting all, moving, removing). Not a test:
// bench/window_1900.sh runs it and prints the figures.
#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QTimer>
#include <cstdio>

#include "app/frame_view.hpp"
#include "tests/app/bench_util.hpp"
#include "tests/app/window_fixture.hpp"
#include "tests/image_fixtures.hpp"

using lumivex::test::timed_ms;
using lumivex::test::WindowFixture;

namespace {

// Runs the event loop until `done`, and returns the longest time the loop was
// kept from a 5 ms timer: the longest stretch of work on this thread.
double longest_block_ms(const std::function<bool()>& done) {
    QElapsedTimer since;
    since.start();
    double longest = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, static_cast<double>(since.nsecsElapsed()) / 1e6 - 5);
        since.restart();
    });
    tick.start();
    while (!done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return longest;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int n = lumivex::test::frames_asked(argc, argv);
    WindowFixture f;
    lumivex::app::MainWindow* w = f.window.get();
    w->show();
    std::vector<std::string> files;
    const std::string one = f.picture("frame.png", 400, 400, "#3366cc");
    for (int i = 0; i < n; ++i) files.push_back(one);

    QElapsedTimer total;
    total.start();
    w->add_dropped(files);
    const double add_block = longest_block_ms([&] { return !w->worker_running(); });
    const double add_total = static_cast<double>(total.elapsed()) / 1000.0;
    std::printf("frames: %d\n", w->frames().size());
    std::printf("add %d frames: %.1f s in all, longest block of the window's thread %.1f ms\n", n,
                add_total, add_block);

    lumivex::app::FrameView* view = w->frame_view();
    std::printf("select all (Ctrl+A): %.1f ms\n", timed_ms([&] { w->select_all_frames(); }));
    std::printf("repaint with all selected: %.1f ms\n", timed_ms([&] { view->repaint(); }));
    // All but the last, so the block can move one place.
    view->selectionModel()->select(view->frame_model()->index(n - 1),
                                   QItemSelectionModel::Deselect);
    std::printf("move %d frames right (Ctrl+Right): %.1f ms\n", n - 1,
                timed_ms([&] { w->run_command(lumivex::app::Command::MoveRight); }));
    std::printf("move them back left (Ctrl+Left): %.1f ms\n",
                timed_ms([&] { w->run_command(lumivex::app::Command::MoveLeft); }));
    std::printf("set 0.5 s on all (menu): %.1f ms\n",
                timed_ms([&] { w->run_delay_command(35314, lumivex::frames::DelayScope::All); }));
    std::printf("scroll to the end: %.1f ms\n", timed_ms([&] {
                    view->scrollToBottom();
                    view->scrollTo(view->frame_model()->index(n - 1));
                }));
    std::printf("remove the selected (Delete): %.1f ms\n",
                timed_ms([&] { w->run_command(lumivex::app::Command::RemoveImages); }));
    std::printf("frames left: %d\n", w->frames().size());
    return 0;
}
