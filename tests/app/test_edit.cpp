// Undo, redo and the "编辑帧" operations in the window, under the offscreen
// platform: every kind of step taken back gives the list and the panels as
// they were, and made again gives what the edit made.
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest/QtTest>
#include <cstdio>
#include <functional>

#include "app/dialogs/crop_dialog.hpp"
#include "app/frame_view.hpp"
#include "output/crop.hpp"
#include "preview/preview_window.hpp"
#include "support/files.hpp"
#include "tests/app/window_fixture.hpp"
#include "tests/image_fixtures.hpp"

using lumivex::app::Command;
using lumivex::app::MainWindow;
using lumivex::test::WindowFixture;
namespace frames = lumivex::frames;

namespace {

// The list as the outputs read it, and the panels' settings a step may change.
std::string state(MainWindow* w) {
    // Builds one text line per frame and then two lines for the panels. Two calls compare equal
    // only when every field written here matches, so an edit that changed some other field would
    // not show in the comparisons below.
    std::string out;
    // The index from for_each is ignored, so frame order shows only through the order of the
    // output lines.
    w->frames().for_each([&](int, const frames::FrameEntry& e) {
        // Both item and text are dereferenced without a check, so every entry in the list is
        // expected to carry an item that has a text.
        const frames::FrameItem& i = *e.item;
        const frames::FrameText& t = *i.text;
        // A transition frame is marked " T" and an ordinary one " -". The text settings are
        // bracketed, so an empty text still leaves a visible end to the line.
        out += i.path + " " + i.delay_label + (i.is_transition ? " T" : " -") + " [" +
               (t.enabled ? "on " : "off ") + std::to_string(t.position) + " " + t.font_name + " " +
               std::to_string(t.color) + " " + t.text + "]\n";
    });
    // Panel choices are read once and give the icon and crop fields. The text panel's check box,
    // font and colour index are read straight from its widgets.
    const lumivex::output::PanelChoices p = w->panel_choices();
    out += "text box " + std::to_string(w->text_panel().enabled->isChecked()) + " font " +
           w->text_panel().font->currentText().toStdString() + " colour " +
           std::to_string(w->text_panel().color->currentIndex()) + "\n";
    // crop_text writes the crop in the WxH+X+Y form that the crop tests compare, for example
    // "30x12+10+4".
    out += "icon " + std::to_string(p.icon_checked) + " " + p.icon_path + " " +
           std::to_string(p.icon_position) + " crop " + lumivex::output::crop_text(p.crop) + "\n";
    return out;
}

// Rebuilds the selection from nothing, so no row from an earlier selection stays selected.
void select(MainWindow* w, const std::vector<int>& rows) {
    w->frames().clear_selection();
    for (int r : rows) w->frames().set_selected(r, true);
    // Focus goes to the last row given. An empty list leaves nothing selected and does not move
    // the focus.
    if (!rows.empty()) w->frames().set_focus(rows.back());
    // The view and then the context menu are refreshed, so commands that depend on the selection
    // see the new one.
    w->frame_view()->show_list_selection();
    w->update_context_menu();
}

// Answers the next input dialog with `value`.
void answer_input(double value) {
    // The handler runs once the next dialog appears. A dialog of another type fails the QVERIFY
    // and returns from the lambda without accepting.
    lumivex::test::when_dialog_opens([value](QWidget* d) {
        auto* input = qobject_cast<QInputDialog*>(d);
        QVERIFY(input);
        // The value is set before accept, so it is what the waiting command reads from the dialog.
        input->setDoubleValue(value);
        input->accept();
    });
}

}  // namespace

// Each test slot gets a new fixture from init and drops it in cleanup. The table-driven slot also
// calls both itself, once for each case.
class EditTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<WindowFixture> f;
    MainWindow* w = nullptr;

    // Waits up to 20 seconds for background work. A failed wait fails the test but returns only
    // from idle, so the caller carries on.
    void idle() { QVERIFY(f->wait_idle(20000)); }
    // Makes n single-colour 40 x 30 pictures named after stem and a counter. For example,
    // pictures("p", 4) gives p0.png to p3.png, all red by default.
    std::vector<std::string> pictures(const std::string& stem, int n,
                                      const std::string& color = "#ff0000") {
        std::vector<std::string> files;
        for (int i = 0; i < n; ++i)
            files.push_back(f->picture(stem + std::to_string(i) + ".png", 40, 30, color));
        return files;
    }
    // Adds the files through the window and waits up to 20 seconds for the adding to finish.
    void add(const std::vector<std::string>& files) { QVERIFY(f->add_pictures(files, 20000)); }
    // Keys go to the frame view, so shortcuts arrive as the list would receive them from the
    // keyboard.
    void press(int key, Qt::KeyboardModifiers mods) {
        QTest::keyClick(w->frame_view(), static_cast<Qt::Key>(key), mods);
    }
    // Cases that use the text panel depend on a font being listed, so they check this first.
    bool has_fonts() const { return w->text_panel().font->count() > 0; }

  private slots:
    void init() {
        f = std::make_unique<WindowFixture>();
        w = f->window.get();
    }
    void cleanup() {
        f.reset();
        w = nullptr;
    }

    // For each case: start from four red pictures, check that the edit changed the state and that
    // the undo entry names it, undo until the state is back, then redo as many times and expect
    // the state the edit left.
    void everyKindOfStepGoesBackAndForth() {
        struct Case {
            const char* name;
            std::vector<int> selected;
            std::function<void()> edit;
            // Set on the cases that use the text panel. They are skipped when has_fonts() is
            // false.
            bool needs_fonts = false;
        };
        const std::vector<Case> cases = {
            {"添加图片", {}, [&] { add(pictures("more", 2, "#00ff00")); }},
            {"插入图片",
             {1},
             [&] {
                 // The queued file list answers the chooser that the insert command opens. Row 1
                 // is selected, so the two blue pictures go in relative to that row.
                 f->chooser.opens.push_back(pictures("ins", 2, "#0000ff"));
                 w->run_command(Command::InsertImages);
                 idle();
             }},
            {"导入GIF",
             {},
             [&] {
                 // The path is converted to a string because the GIF writer takes one.
                 const std::string gif = f->dir / "anim.gif";
                 lumivex::test::write_animated_gif(gif, 3);
                 // The import runs as background work, so the state is read only after idle().
                 w->import_gif(false, -1, gif);
                 idle();
             }},
            {"移除选中", {0, 2}, [&] { press(Qt::Key_Delete, Qt::NoModifier); }},
            {"移除全部", {1}, [&] { press(Qt::Key_D, Qt::ControlModifier); }},
            {"移除图片1, 3, 5", {}, [&] { w->run_command(Command::RemoveOddFrames); }},
            {"左移", {2, 3}, [&] { press(Qt::Key_Left, Qt::ControlModifier); }},
            {"右移", {0}, [&] { press(Qt::Key_Right, Qt::ControlModifier); }},
            {"调整延迟",
             {1},
             [&] { w->run_delay_command(35313, frames::DelayScope::Selected); }},  // 0.4秒
            {"调整延迟",
             {},
             [&] { w->run_delay_command(35325, frames::DelayScope::All); }},  // +0.30秒
            {"添加过渡动画",
             {0},
             [&] {
                 // The check that follows c.edit() needs the transitions already made, hence
                 // idle().
                 w->run_command(Command::AddTransitions1);
                 idle();
             }},
            {"加文字", {}, [&] { w->text_panel().enabled->click(); }, true},
            {"文字",
             {1},
             [&] {
                 // The click turns the text box on, which is one step. Row 1 is then selected
                 // again, so the typed characters apply to that frame and form the next step.
                 w->text_panel().enabled->click();
                 select(w, {1});
                 // The check box is a step of its own; typing is the next one.
                 for (const char* typed : {"早", "安"}) {
                     // Key code 0 with a text: the line edit takes each character as typed text,
                     // one key press at a time.
                     QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(typed));
                     QApplication::sendEvent(w->text_panel().text, &key);
                 }
             },
             true},
            {"文字位置",
             {},
             [&] {
                 w->text_panel().enabled->click();
                 w->run_command(Command::TextBottomLeft);
             },
             true},
            {"图标",
             {},
             [&] {
                 w->icon_panel().enabled->click();
                 // The chooser's answer is queued before the click, because the choose button
                 // opens the chooser at once.
                 f->chooser.opens.push_back({f->picture("logo.png", 10, 10)});
                 w->icon_panel().choose->click();
             }},
            {"倒放", {}, [&] { w->run_command(Command::Reverse); }},
            {"来回播放", {}, [&] { w->run_command(Command::Yoyo); }},
            {"调整速度",
             {},
             [&] {
                 // Queued before the command, because the command opens the input dialog and waits
                 // on it.
                 answer_input(2);
                 w->run_command(Command::ChangeSpeed);
             }},
            {"删除重复帧",
             {},
             [&] {
                 // A tolerance of 0 merges only identical frames. All four red pictures are
                 // identical, so the list shrinks.
                 answer_input(0);
                 w->run_command(Command::DropDuplicates);
                 idle();
             }},
            {"裁剪",
             {},
             [&] {
                 // Only boxes 0, 1 and 2 are set before accepting. Box 3 keeps the value the
                 // dialog opened with.
                 lumivex::test::when_dialog_opens([](QWidget* d) {
                     auto* crop = qobject_cast<lumivex::app::CropDialog*>(d);
                     QVERIFY(crop);
                     crop->box(0)->setValue(20);
                     crop->box(1)->setValue(10);
                     crop->box(2)->setValue(5);
                     crop->accept();
                 });
                 w->run_command(Command::Crop);
             }},
        };
        // init() builds a fresh fixture for each case, so no case sees another case's history or
        // files. A case skipped for fonts skips cleanup(), and the next init() replaces that
        // fixture.
        for (const Case& c : cases) {
            // The case name labels each failure in that case.
            const QByteArray label = QByteArray(c.name);
            init();
            if (c.needs_fonts && !has_fonts()) continue;
            // Four red pictures, then a step of each kind from there.
            add(pictures("p", 4));
            // The selection is set before before is taken, because several edits work on the
            // selected rows.
            select(w, c.selected);
            const std::string before = state(w);
            c.edit();
            const std::string after = state(w);
            QVERIFY2(before != after, label);
            w->update_context_menu();
            // The context menu's actions are indexed by command id. The update_context_menu call
            // just above sets their text and whether they are enabled.
            QAction* undo = w->context_menu().actions[lumivex::app::id(Command::Undo)];
            QVERIFY2(undo->isEnabled(), label);
            // The undo text is "撤销 " followed by the step's name, so the case name must match the
            // name the history gives that step.
            QVERIFY2(undo->text().startsWith(QString("撤销 ") + c.name), qPrintable(undo->text()));
            // A step with parts (the check box, then typing) goes back part
            // by part, to the start.
            int back = 0;
            // Stops at the first state equal to before, or when the history has nothing left. A
            // step made of parts needs one press per part, and back counts the presses.
            while (w->history().can_undo() && state(w) != before) {
                press(Qt::Key_Z, Qt::ControlModifier);
                ++back;
            }
            QCOMPARE(state(w), before);
            // At least four frames must remain, so the undo did not go back past the pictures
            // added at the start.
            QVERIFY2(w->frames().size() >= 4, label);
            // Redo alternates its two shortcuts: Ctrl+Shift+Z when k is even and Ctrl+Y when k is
            // odd. If back is 2, the presses are Ctrl+Shift+Z and then Ctrl+Y.
            for (int k = 0; k < back; ++k)
                press(k % 2 ? Qt::Key_Y : Qt::Key_Z,
                      k % 2 ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(state(w), after);
            cleanup();
        }
    }

    void theMenuNamesTheStepAndGreysWhatCannotBeDone() {
        // Adding the pictures is the first step, so undo is enabled and redo is not.
        add(pictures("p", 3));
        w->update_context_menu();
        QAction* undo = w->context_menu().actions[lumivex::app::id(Command::Undo)];
        QAction* redo = w->context_menu().actions[lumivex::app::id(Command::Redo)];
        QVERIFY(undo->isEnabled());
        QVERIFY(!redo->isEnabled());
        press(Qt::Key_D, Qt::ControlModifier);
        w->update_context_menu();
        // The menu text is the step's name, then a tab, then the shortcut.
        QCOMPARE(undo->text(), QString("撤销 移除全部\tCtrl+Z"));
        undo->trigger();
        // Undoing the removal brings back all three frames.
        QCOMPARE(w->frames().size(), 3);
        w->update_context_menu();
        QCOMPARE(redo->text(), QString("重做 移除全部\tCtrl+Shift+Z"));
        // With the removal undone, the adding before it is the next step to undo.
        QCOMPARE(undo->text(), QString("撤销 添加图片\tCtrl+Z"));
        // The thumbnails show again.
        auto* model = w->frame_view()->frame_model();
        QCOMPARE(model->rowCount(), 3);
        // Row 2 has a pixmap again, so the restored frames got their thumbnails back.
        QVERIFY(!model->index(2).data(Qt::DecorationRole).value<QPixmap>().isNull());
        undo->trigger();
        w->update_context_menu();
        QVERIFY(!undo->isEnabled());
        // With no step left, the text keeps the shortcut and drops the name.
        QCOMPARE(undo->text(), QString("撤销\tCtrl+Z"));
    }

    void nothingIsUndoneWhileWorkRuns() {
        add(pictures("p", 2));
        std::vector<std::string> big;
        // Twelve 1600 x 1200 pictures keep the adding running long enough to try undo while it
        // works.
        for (int i = 0; i < 12; ++i)
            big.push_back(f->picture("big" + std::to_string(i) + ".png", 1600, 1200));
        f->chooser.opens.push_back(big);
        w->run_command(Command::AddImages);
        // The worker must still be running here, or the checks below would test nothing.
        QVERIFY(w->worker_running());
        w->update_context_menu();
        QVERIFY(!w->context_menu().actions[lumivex::app::id(Command::Undo)]->isEnabled());
        // Ctrl+Z during the work must neither stop it nor undo anything: the worker is still
        // running afterwards.
        press(Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(w->worker_running());
        idle();
        // The whole adding is one step: one undo takes all of it back.
        QCOMPARE(w->frames().size(), 14);
        press(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(w->frames().size(), 2);
    }

    void whatTheProgramStartsWithIsNoStep() {
        const std::vector<std::string> files = pictures("a", 3);
        // Files opened as program arguments load without making an undo step.
        w->open_arguments(files);
        idle();
        QCOMPARE(w->frames().size(), 3);
        QVERIFY(!w->history().can_undo());
        // With nothing to undo, all three frames stay.
        press(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(w->frames().size(), 3);
        // The first step from there: its frames come back with their thumbnails.
        press(Qt::Key_D, Qt::ControlModifier);
        press(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(w->frames().size(), 3);
        auto* model = w->frame_view()->frame_model();
        QVERIFY(!model->index(0).data(Qt::DecorationRole).value<QPixmap>().isNull());
    }

    // The crop chosen in the dialog must reach the preview's size, be removed as a step of its
    // own, and be written into the saved project.
    void theCropShowsInThePreviewAndGoesWithTheProject() {
        add(pictures("p", 2));
        lumivex::test::when_dialog_opens([](QWidget* d) {
            auto* crop = qobject_cast<lumivex::app::CropDialog*>(d);
            QVERIFY(crop);
            // Typed too large for its corner: it shrinks to what is left.
            crop->box(2)->setValue(10);
            crop->box(3)->setValue(4);
            crop->box(0)->setValue(40);
            crop->box(1)->setValue(12);
            QCOMPARE(crop->box(0)->value(), 30);
            crop->accept();
        });
        w->run_command(Command::Crop);
        // 30 wide and 12 high, at 10,4.
        QCOMPARE(lumivex::output::crop_text(w->panel_choices().crop), std::string("30x12+10+4"));
        w->run_command(Command::Preview);
        idle();
        QTRY_VERIFY(!w->preview_window()->picture().isNull());
        // The preview shows the cropped size, not the pictures' 40 x 30.
        QCOMPARE(w->preview_window()->picture().size(), QSize(30, 12));
        w->preview_window()->close();
        // "不裁剪" takes it away again, as a step of its own.
        lumivex::test::when_dialog_opens(
            [](QWidget* d) { d->findChild<QPushButton*>("crop_none")->click(); });
        w->run_command(Command::Crop);
        // The crop is gone. The undo below must bring back the exact same crop.
        QVERIFY(!w->panel_choices().crop.set());
        press(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(lumivex::output::crop_text(w->panel_choices().crop), std::string("30x12+10+4"));
        // Saved as "cropped". The project is read back below from cropped.lvproj.
        f->chooser.saves.push_back(f->dir / "cropped");
        w->run_command(Command::SaveProject);
        // The project stores the crop as the same WxH+X+Y text, in quotes.
        QVERIFY(lumivex::test::read_file(f->dir / "cropped.lvproj").find("\"30x12+10+4\"") !=
                std::string::npos);
    }

    // Drives the crop canvas with mouse drags. Dragging from outside a rectangle draws a new one,
    // dragging from inside moves it, and a move is held within the frame.
    void theCropDialogDrawsAndMovesARectangleWithinTheFrame() {
        // A 200 x 100 frame, shown at its own size.
        const std::string pixels(200 * 100 * 8, '\x40');
        // The pixel buffer is sized for the dialog's 200 x 100 frame, and the empty Crop{} starts
        // it with nothing chosen.
        lumivex::app::CropDialog dialog(w, pixels, 200, 100, lumivex::output::Crop{});
        QWidget* canvas = dialog.canvas();
        QCOMPARE(canvas->size(), QSize(200, 100));
        QVERIFY(!dialog.chosen().set());  // the whole frame: no crop
        // Press, one move, release. The move is sent with the left button held, so the canvas sees
        // it as a drag.
        auto drag = [&](QPoint from, QPoint to) {
            QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, from);
            QMouseEvent move(QEvent::MouseMove, QPointF(to), canvas->mapToGlobal(QPointF(to)),
                             Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(canvas, &move);
            QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, to);
        };
        // From 20,10 to 120,60 gives 100 wide and 50 high at 20,10. Box 0 shows the width and box
        // 3 the top offset.
        drag({20, 10}, {120, 60});
        QCOMPARE(lumivex::output::crop_text(dialog.chosen()), std::string("100x50+20+10"));
        QCOMPARE(dialog.box(0)->value(), 100);
        QCOMPARE(dialog.box(3)->value(), 10);
        // Dragged from inside it moves, and stops at the frame's edge.
        drag({50, 30}, {80, 50});
        QCOMPARE(lumivex::output::crop_text(dialog.chosen()), std::string("100x50+50+30"));
        // A drag of 130,55 would put the corner at 180,85. It stops at 100,50, where the right and
        // bottom edges meet the frame's 200 and 100.
        drag({60, 40}, {190, 95});
        QCOMPARE(lumivex::output::crop_text(dialog.chosen()), std::string("100x50+100+50"));
    }

    // Breaks the recovery folder. Writes must then fail without stopping the editing, be logged
    // once, and leave the old file in place, and writing must work again once the folder is back.
    void aRecoveryFileThatCannotBeWrittenCostsTheEditingNothing() {
        const std::string state = f->dir / "state";
        // The state folder is pointed into the fixture's directory and unset at the end of the
        // test.
        qputenv("XDG_STATE_HOME", QByteArray::fromStdString(state));
        const std::string file = state + "/lumivexgif/recovery-run-test.lvproj";
        // Sets the recovery file's path. An empty path at the end clears it again.
        w->keep_recovery_in(file);
        add(pictures("p", 2));
        w->write_recovery();
        const std::string first = lumivex::test::read_file(file);
        // The recovery file holds the frames' paths, so p1.png appears in it.
        QVERIFY(first.find("p1.png") != std::string::npos);
        // The folder taken away (a full disk fails the same way): a line in
        // the log, once, the editing goes on, the last good file stays.
        QVERIFY(::rename((state + "/lumivexgif").c_str(), (state + "/kept").c_str()) == 0);
        lumivex::test::write_file(state + "/lumivexgif", "not a folder");
        // Two rounds of an edit followed by a write: the failure must be logged once, not once per
        // round.
        for (int k = 0; k < 2; ++k) {
            w->run_delay_command(35314, frames::DelayScope::All);  // 0.5秒
            w->write_recovery();
        }
        const QString log = QString::fromStdString(w->log().text());
        QCOMPARE(log.count("无法写入恢复文件"), 1);
        // The edit went through even though each recovery write failed.
        QCOMPARE(w->frames().item(0)->delay_label, std::string("0.5秒"));
        ::unlink((state + "/lumivexgif").c_str());
        QVERIFY(::rename((state + "/kept").c_str(), (state + "/lumivexgif").c_str()) == 0);
        // While writing failed, the earlier file stayed untouched.
        QCOMPARE(lumivex::test::read_file(file), first);
        w->write_recovery();
        QVERIFY(QString::fromStdString(w->log().text()).contains("恢复文件已重新写入"));
        // The rewritten file carries the new delay.
        QVERIFY(lumivex::test::read_file(file).find("0.5") != std::string::npos);
        // Nothing left to lose: no file, so no question at the next start.
        press(Qt::Key_D, Qt::ControlModifier);
        w->write_recovery();
        QVERIFY(!lumivex::support::file_exists(file));
        // Cleared so nothing written later goes to this path.
        w->keep_recovery_in("");
        qunsetenv("XDG_STATE_HOME");
    }

    // Runs duplicate removal with two tolerances. At 0, only identical frames merge. At 1 %, a
    // frame with 2 of its 1200 pixels changed merges with the reds.
    void duplicatesMergeWithinTheToleranceTyped() {
        // Two reds, a red with 2 of 1200 pixels changed, then green.
        std::vector<std::string> files = pictures("r", 2);
        const std::string dotted = f->dir / "dotted.png";
        // 40 x 30 = 1200 pixels, 2 of them blue, so about 0.17 % differ, which is under 1 %.
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(QColor("#ff0000"));
        image.setPixelColor(1, 1, QColor("#0000ff"));
        image.setPixelColor(5, 5, QColor("#0000ff"));
        QVERIFY(image.save(QString::fromStdString(dotted)));
        files.push_back(dotted);
        files.push_back(f->picture("g.png", 40, 30, "#00ff00"));
        add(files);
        // Exact: the dotted one stays apart.
        answer_input(0);
        w->run_command(Command::DropDuplicates);
        idle();
        // At 0, the two identical reds merge, leaving red, dotted and green: 3 frames.
        QCOMPARE(w->frames().size(), 3);
        press(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(w->frames().size(), 4);
        // The frame that came back is selected: the next operation would work
        // on it alone.
        QCOMPARE(w->frames().selected_indexes(), std::vector<int>{1});
        // Cleared so the next command works on the whole list, not just row 1.
        select(w, {});
        // Up to 1 % may differ: the three reds are one frame, three times as long.
        answer_input(1);
        w->run_command(Command::DropDuplicates);
        idle();
        // The three reds become one frame and green stays, giving 2 frames.
        QCOMPARE(w->frames().size(), 2);
        QCOMPARE(w->frames().item(0)->delay_label, std::string("0.6秒"));
    }
};

// Creates the application the window needs and runs each private slot, with init before it and
// cleanup after it.
QTEST_MAIN(EditTest)
#include "test_edit.moc"
