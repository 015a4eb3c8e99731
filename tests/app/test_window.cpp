// The main window under the offscreen platform: commands, keys, menus, the
// panels' settings and the dialogs' checks, read back from the frame list,
// the widgets and the settings file.
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QtTest/QtTest>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/app_start.hpp"
#include "app/dialogs/delay_dialog.hpp"
#include "app/dialogs/log_window.hpp"
#include "app/dialogs/margins_dialog.hpp"
#include "app/dialogs/size_dialog.hpp"
#include "app/frame_view.hpp"
#include "app/menus.hpp"
#include "net/service.hpp"
#include "output/recording.hpp"
#include "platform/settings.hpp"
#include "recorder/options_dialog.hpp"
#include "recorder/recorder_window.hpp"
#include "recorder/save_dialog.hpp"
#include "recorder/x11_hotkeys.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "tests/app/window_fixture.hpp"
#include "tests/http_test_server.hpp"

using lumivex::app::MainWindow;
using lumivex::support::PromptIcon;
using lumivex::test::WindowFixture;
namespace frames = lumivex::frames;

namespace {

// Runs `fill` on the next modal dialog that opens, once it is up.
void when_dialog_opens(std::function<void()> fill) {
    // Adapts a callback that takes no arguments to the fixture's dialog hook, which hands over the
    // opened dialog widget. Callers here already capture the dialog they expect, so the widget is
    // dropped. `fill` is copied into the lambda, so it outlives this call and can run after it
    // returns.
    lumivex::test::when_dialog_opens([fill](QWidget*) { fill(); });
}

// Simulates dropping local files: a drag-enter and then a drop, both at (10,10) with a copy
// action, are sent straight to `target`. The order is the one a real drag uses, so a widget that
// checks the data when the drag enters sees it before the drop. `sendEvent` is synchronous, so the
// stack-held QMimeData outlives both events.
void drop_files(QWidget* target, const QStringList& files) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& f : files) urls << QUrl::fromLocalFile(f);
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

// Reads the enabled state of the window's command with this id; every toolbar check below goes
// through it.
bool enabled(MainWindow* w, int id) {
    return w->action(id)->isEnabled();
}

// A prompter that acts while its box is up, as a user pressing keys behind a
// message box would.
class ActingPrompter : public lumivex::support::Prompter {
  public:
    // Records each text it is asked to show, then runs `during` while the "box" is up. That is the
    // moment a user could still press keys in the window behind it. It returns the default answer
    // for the given buttons, so the caller carries on as if Enter had been pressed. The caption
    // and icon are ignored.
    lumivex::support::PromptAnswer show(lumivex::support::PromptOwner, std::string_view text,
                                        std::string_view, PromptIcon,
                                        lumivex::support::PromptButtons buttons) override {
        shown.emplace_back(text);
        if (during) during();
        return lumivex::support::default_answer(buttons);
    }
    // Optional. When it is empty, `show` only records and answers.
    std::function<void()> during;
    // Each shown text in order, so a test can count the boxes and read what they said.
    std::vector<std::string> shown;
};

// A recorder window shown and active, its save dialog doing nothing.
std::unique_ptr<lumivex::recorder::RecorderWindow> shown_recorder(
    lumivex::platform::RegistryStore& store) {
    // Neither action does anything: the save is a no-op and the import reports false. A recording
    // made in these tests therefore leaves no file and changes no frame list.
    lumivex::recorder::SaveActions actions;
    actions.save = [](QWidget*, bool, const lumivex::pipeline::RecordedFrames&, int, int, int) {};
    actions.import = [](QWidget*, const lumivex::pipeline::RecordedFrames&) { return false; };
    // The store is passed by reference, so the recorder reads and writes the same settings the
    // fixture inspects.
    auto rec = std::make_unique<lumivex::recorder::RecorderWindow>(store, std::move(actions));
    // Shown and activated here, but callers still wait with `qWaitForWindowActive`, because
    // activation reaches the window through the event loop.
    rec->show();
    rec->activateWindow();
    return rec;
}

}  // namespace

// Every test slot gets a fresh fixture and window from `init` and loses it in `cleanup`, so no
// state carries from one slot to the next.
class WindowTest : public QObject {
    Q_OBJECT

  private:
    // Owns the window together with its folder, fake chooser, prompter and settings store.
    // Resetting it destroys all of them at once.
    std::unique_ptr<WindowFixture> f;
    // Borrowed from `f->window`. It is only valid while `f` holds the same fixture, which is why
    // each reset of `f` below also resets `w`.
    MainWindow* w = nullptr;

    // Makes n pictures named p0.png … p(n-1).png. Their widths are 30+i and their height is 20, so
    // for n=3 they are 30x20, 31x20 and 32x20, and each file differs. They are added through the
    // fixture with a 20 s limit, so later checks can name frames by file.
    void add(int n) {
        std::vector<std::string> files;
        for (int i = 0; i < n; ++i)
            files.push_back(f->picture("p" + std::to_string(i) + ".png", 30 + i, 20));
        QVERIFY(f->add_pictures(files, 20000));
    }
    // Waits up to 20 s for the window's background work to finish, so the checks after it read a
    // settled frame list.
    void idle() { QVERIFY(f->wait_idle(20000)); }

  private slots:
    // Runs before each test slot.
    void init() {
        f = std::make_unique<WindowFixture>();
        w = f->window.get();
    }
    // Runs after each slot. It destroys the window before the next `init`, and clears `w` so no
    // slot can reach the old window.
    void cleanup() {
        f.reset();
        w = nullptr;
    }

    void windowShape() {
        QCOMPARE(w->windowTitle(), QString("Lumivexgif动态图制作工具(V6.9)"));
        // The central widget's size is fixed, and there is no maximise button to change it.
        QCOMPARE(w->centralWidget()->size(), QSize(975, 445));
        QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
        // The toolbar's commands with their initial states.
        const int on[] = {35100, 35116, 35105, 35109, 35110, 35111, 35112, 35114};
        const int off[] = {35102, 35103, 35104, 35106, 35107, 35108};
        for (int id : on) QVERIFY2(enabled(w, id), qPrintable(QString::number(id)));
        for (int id : off) QVERIFY2(!enabled(w, id), qPrintable(QString::number(id)));
        QCOMPARE(w->action(35103)->toolTip(), QString("快捷键: Ctrl + ←"));
        QCOMPARE(w->action(35108)->toolTip(), QString("快捷键: Ctrl + Shift + S"));
        // Status field 0 counts the pictures and field 2 shows the animation length, both from the
        // empty start.
        QCOMPARE(w->status_field(0)->text(), QString("0 张图片"));
        QCOMPARE(w->status_field(2)->text(), QString("动画长度: 00:00:00.0"));
        QCOMPARE(w->output_panel().colors->currentText(), QString("256色"));
        QCOMPARE(w->text_panel().size->currentText(), QString("20"));
        QCOMPARE(w->text_panel().color->currentText(), QString("白字描边"));
        QCOMPARE(w->icon_panel().position->currentText(), QString("右侧上方"));
        QVERIFY(!w->text_panel().text->isEnabled());
        QVERIFY(!w->icon_panel().choose->isEnabled());
        QVERIFY(!w->output_panel().dither->isEnabled());
        // The text position starts at "中间下方", and a refresh with nothing
        // selected leaves it there.
        QCOMPARE(w->text_panel().position->currentText(), QString("中间下方"));
        // Two frames are selected through the window and then cleared through the view.
        // `selected_count` dropping to 0 shows that clearing the view reaches the frame list. The
        // position box keeps "中间下方" because a refresh with nothing selected has no frame to take a
        // value from.
        add(2);
        w->select_all_frames();
        w->frame_view()->clearSelection();
        QCOMPARE(w->frames().selected_count(), 0);
        QCOMPARE(w->text_panel().position->currentText(), QString("中间下方"));
    }

    void emptyHintAndOutputButtonsFollowTheList() {
        // The hint shows only while the list is empty, and the make-gif button needs at least one
        // frame.
        QVERIFY(!w->frame_view()->hint()->isHidden());
        QVERIFY(!w->output_panel().make_gif->isEnabled());
        add(1);
        QCOMPARE(w->frames().size(), 1);
        QVERIFY(w->frame_view()->hint()->isHidden());
        // These three commands turn on once the list holds a frame.
        for (int id : {35106, 35107, 35108}) QVERIFY(enabled(w, id));
        QVERIFY(w->output_panel().make_gif->isEnabled());
        QCOMPARE(w->status_field(0)->text(), QString("1 张图片"));
        // The fake chooser records each title it was opened with; `back()` is the most recent one.
        QCOMPARE(f->chooser.titles.back(), std::string("选择图片 - 支持多选"));
        // The chooser's folder is remembered for the next time.
        QCOMPARE(w->settings().file_dlg_choose_image, f->dir.path());
    }

    // Clicks on the delay label of the second cell must open the label menu and focus that frame.
    void aClickOnADelayLabelOpensItsMenu() {
        add(2);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // Found by its object name, so the test does not depend on where the window keeps the
        // menu.
        auto* menu = w->findChild<QMenu*>("label_menu");
        QVERIFY(menu);
        lumivex::app::FrameView* view = w->frame_view();
        // `visualRect` gives the cell of row 1 in viewport coordinates, which is what `mouseClick`
        // on the viewport expects.
        const QRect cell = view->visualRect(view->model()->index(1, 0));
        // Anywhere on the label: its upper and its lower half.
        for (int dy : {86, 100}) {
            QVERIFY2(cell.contains(QPoint(cell.center().x(), cell.y() + dy)),
                     "label outside its cell");
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                              QPoint(cell.center().x(), cell.y() + dy));
            QTRY_VERIFY(menu->isVisible());
            // The click moves the focus to the frame under it, here index 1.
            QCOMPARE(w->frames().focused_frame(), 1);
            // Hidden again so that the next round's QTRY sees the menu being opened anew.
            menu->hide();
        }
    }

    void standardButtonsSpeakChinese() {
        // Installs the program's Qt translations into the running application before any standard
        // box is built.
        lumivex::app::load_qt_translations();
        QMessageBox box(QMessageBox::Question, "t", "x", QMessageBox::Yes | QMessageBox::No);
        // `startsWith` allows for a shortcut marker or a suffix after the translated word.
        QVERIFY2(box.button(QMessageBox::Yes)->text().startsWith("是"),
                 qPrintable(box.button(QMessageBox::Yes)->text()));
        QVERIFY(box.button(QMessageBox::No)->text().startsWith("否"));
        QFileDialog chooser(nullptr, "t");
        // Without this option the platform's own chooser could be used, which has no
        // QDialogButtonBox child to find.
        chooser.setOption(QFileDialog::DontUseNativeDialog);
        auto* buttons = chooser.findChild<QDialogButtonBox*>();
        QVERIFY(buttons);
        QVERIFY2(buttons->button(QDialogButtonBox::Cancel)->text().contains("取消"),
                 qPrintable(buttons->button(QDialogButtonBox::Cancel)->text()));
    }

    void smallFaultsOfTheWindowStayMended() {
        // White text with its outline on a light button face (Qt's #efefef):
        // the sample gets the grey background, decided by lightness.
        QPalette light = w->palette();
        // Qt's light button face. The sample's background is chosen from this colour's lightness.
        light.setColor(QPalette::Button, QColor(0xef, 0xef, 0xef));
        w->setPalette(light);
        w->text_panel().enabled->click();
        QVERIFY(w->text_panel().enabled->isChecked());
        // `setCurrentIndex` alone does not emit `activated`, which Qt only sends for user choices,
        // so the signal is emitted by hand to reach the window's handler.
        w->text_panel().color->setCurrentIndex(6);  // 白字描边
        emit w->text_panel().color->activated(6);
        // A mid grey behind white outlined text, because the button face is light.
        QCOMPARE(w->text_panel().sample->palette().color(QPalette::Window),
                 QColor(0x80, 0x80, 0x80));
        // Every window of the program speaks in the panel font.
        QCOMPARE(QApplication::font().pixelSize(), 12);
        // Compares families rather than the whole font, since the pixel size is already checked
        // above.
        QCOMPARE(QApplication::font().families(), w->centralWidget()->font().families());
        // An on/off setting shows its box while off.
        QAction* smaller = lumivex::app::find_action(w->settings_menu(), 35720);
        QVERIFY(smaller && !smaller->isChecked());
        QVERIFY(smaller->isCheckable());
        // The empty-list hint goes with the first frame a long add commits.
        auto* hint = w->frame_view()->findChild<QLabel*>("empty_hint");
        QVERIFY(hint && !hint->isHidden());
        // 300 copies of one 1200x900 picture make the add long enough that the worker is still
        // running after the first frame arrives. The hint can then be checked while frames keep
        // coming.
        std::vector<std::string> files(300, f->picture("h.png", 1200, 900));
        f->chooser.opens.push_back(files);
        w->action(35100)->trigger();
        // QTRY polls the event loop until the first committed frame shows up.
        QTRY_VERIFY(w->frames().size() > 0);
        QVERIFY(w->worker_running());
        QTRY_VERIFY(hint->isHidden());
        // Escape stops the add. `idle` then waits for the worker, so `cleanup` does not destroy
        // the window under it.
        QTest::keyClick(w->frame_view(), Qt::Key_Escape);
        idle();
    }

    void aLongPathInABoxIsWrappedNotWidened() {
        // Segments of "/" plus 30 letters (31 characters each) are appended until the path reaches
        // 600 characters: 19 segments make 589, so 20 make 620.
        std::string path;
        while (path.size() < 600) path += "/" + std::string(30, 'd');
        const QString text =
            lumivex::app::wrappable(QString::fromStdString("无法读取图片：\n" + path));
        // Every character is still there, in order; only break chances were added.
        QString bare = text;
        // U+200B is a zero-width space. Once it is removed, the text must equal the input exactly,
        // which proves `wrappable` only inserts these break chances.
        bare.remove(QChar(0x200B));
        QCOMPARE(bare, QString::fromStdString("无法读取图片：\n" + path));
        QMessageBox box(QMessageBox::Critical, "错误", text, QMessageBox::Ok);
        box.show();
        // A narrow box shows that the inserted breaks let the long path wrap instead of widening
        // the box.
        QVERIFY2(box.width() < 1000, qPrintable(QString::number(box.width())));
        // Short texts are left alone.
        QCOMPARE(lumivex::app::wrappable("文件已存在。\n要替换它吗？"),
                 QString("文件已存在。\n要替换它吗？"));
    }

    void detailsGoToTheLogWithoutShowingIt() {
        // A detail line in the form a media library's error would take.
        lumivex::support::note_detail("av_interleaved_write_frame(): No space left on device");
        // The entry reaches the log window through the event loop, hence QTRY. The window adds the
        // "详细信息: " prefix.
        QTRY_VERIFY(w->log_window()->view()->toPlainText().contains(
            "详细信息: av_interleaved_write_frame(): No space left on device"));
        // Unlike an ordinary log entry (see the drop test), a detail is written without showing
        // the window.
        QVERIFY(!w->log_window()->isVisible());
    }

    void dropAddsPicturesAndLogsTheRest() {
        const QString a = QString::fromStdString(f->picture("a.png"));
        const QString b = QString::fromStdString(f->picture("b.png"));
        const QString c = QString::fromStdString(f->picture("c.png"));
        lumivex::test::write_file(f->dir / "notes.txt", "hello");
        // The text file sits between pictures, so the check below also shows that the pictures
        // keep their dropped order around a refused file.
        drop_files(w, {a, b, QString::fromStdString(f->dir / "notes.txt"), c});
        idle();
        QCOMPARE(f->names(), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
        // The refused file gives exactly one log entry, which names it.
        QCOMPARE(w->log().entries(), 1);
        QVERIFY(w->log().text().find("notes.txt") != std::string::npos);
        QCOMPARE(w->status_field(0)->text(), QString("3 张图片"));
        // Three frames at 0.2 s each give 0.6 s.
        QCOMPARE(w->status_field(2)->text(), QString("动画长度: 00:00:00.6"));
        // The entry reaches the log window through the event loop, and shows it.
        QTRY_VERIFY(w->log_window()->view()->toPlainText().contains("notes.txt"));
        // An ordinary entry shows the log window, unlike the detail in the test above.
        QVERIFY(w->log_window()->isVisible());
    }

    void keysSelectRemoveAndMove() {
        add(3);
        QWidget* view = w->frame_view();
        // Ctrl+A selects every frame and Delete removes the selection. The empty list brings the
        // hint back.
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(w->frames().selected_count(), 3);
        QTest::keyClick(view, Qt::Key_Delete);
        QCOMPARE(w->frames().size(), 0);
        QVERIFY(!w->frame_view()->hint()->isHidden());

        add(3);
        w->frames().clear_selection();
        // The selection and focus are set in the frame list, then `show_list_selection` copies
        // them to the view, so the keys start from frame 0.
        w->frames().set_selected(0, true);
        w->frames().set_focus(0);
        w->frame_view()->show_list_selection();
        // Ctrl+Right moves the selected frame one place: p0 and p1 change places, and the
        // selection follows p0 to index 1.
        QTest::keyClick(view, Qt::Key_Right, Qt::ControlModifier);
        QCOMPARE(f->names(), (std::vector<std::string>{"p1.png", "p0.png", "p2.png"}));
        QCOMPARE(w->frames().selected_indexes(), std::vector<int>{1});
        // The order is checked only after Ctrl+Down and Ctrl+Left together; the pair leaves it as
        // Ctrl+Right made it, with the selection back at 1.
        QTest::keyClick(view, Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(w->frames().selected_indexes(), std::vector<int>{2});
        QTest::keyClick(view, Qt::Key_Left, Qt::ControlModifier);
        QCOMPARE(w->frames().selected_indexes(), std::vector<int>{1});
        QCOMPARE(f->names(), (std::vector<std::string>{"p1.png", "p0.png", "p2.png"}));

        // Backspace in the text box edits the text, not the list.
        if (w->text_panel().font->count() > 0) {
            w->text_panel().enabled->click();
            // A frame is selected through the view so the text box is enabled for frame 0.
            w->frame_view()->selectionModel()->select(w->frame_view()->frame_model()->index(0),
                                                      QItemSelectionModel::ClearAndSelect);
            QLineEdit* edit = w->text_panel().text;
            QVERIFY(edit->isEnabled());
            edit->setFocus();
            // "ab" followed by Backspace leaves "a" in frame 0's text, and the list keeps all
            // three frames.
            QTest::keyClicks(edit, "ab");
            QTest::keyClick(edit, Qt::Key_Backspace);
            QCOMPARE(w->frames().size(), 3);
            QCOMPARE(w->frames().item(0)->text->text, std::string("a"));
        }
        // Ctrl+A on a button selects every frame; Ctrl+D removes them all.
        w->frames().clear_selection();
        // Sent to a button rather than the view: Ctrl+A still reaches the frames.
        QTest::keyClick(w->output_panel().colors_help, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(w->frames().selected_count(), 3);
        // Ctrl+D removes every frame, not only the selected ones.
        QTest::keyClick(view, Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(w->frames().size(), 0);
        QTest::keyClick(view, Qt::Key_D, Qt::ControlModifier);  // empty: nothing happens
        QCOMPARE(w->frames().size(), 0);
    }

    void f2TogglesTheLog() {
        QVERIFY(!w->log_window()->isVisible());
        // F2 opens the log from the frame view and, sent to the log's own view, closes it again.
        QTest::keyClick(w->frame_view(), Qt::Key_F2);
        QVERIFY(w->log_window()->isVisible());
        // The title names the key that toggles it.
        QCOMPARE(w->log_window()->windowTitle(), QString("信息 - F2"));
        QTest::keyClick(w->log_window()->view(), Qt::Key_F2);
        QVERIFY(!w->log_window()->isVisible());
        // Closing only hides it: the text stays and F2 brings it back.
        w->log().log_text("第一条");
        QTRY_VERIFY(w->log_window()->isVisible());
        w->log_window()->close();
        QVERIFY(!w->log_window()->isVisible());
        QTest::keyClick(w->frame_view(), Qt::Key_F2);
        QVERIFY(w->log_window()->isVisible());
        // The entry is still there after closing. Entries end with a blank line, so the first
        // starts the text followed by "\n\n".
        QVERIFY(w->log_window()->view()->toPlainText().startsWith("第一条\n\n"));

        // Back in the main window, the keys go to the frames again.
        w->show();
        // Focus is moved away (to the loop box, then to the log window) and the main window is
        // reactivated. The frame view gets the keyboard back, not the widget that had focus
        // before.
        w->activateWindow();
        QTRY_VERIFY(w->isActiveWindow());
        w->output_panel().loop->setFocus();
        w->log_window()->activateWindow();
        QTRY_VERIFY(w->log_window()->isActiveWindow());
        w->activateWindow();
        QTRY_VERIFY(w->isActiveWindow());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->frame_view()));
    }

    void contextMenuStates_data() {
        // The first four columns set up the list and the panels. `expected` holds one character
        // per menu state, in the order of the comment below.
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("transition");
        QTest::addColumn<bool>("text");
        // insert, remove selected, remove all, selected delay, all delay,
        // transition delays, add transitions, remove odd/even, arrangement.
        QTest::addColumn<QString>("expected");
        // For example "one, none selected" gives 001010000: only "remove all" and "all delay" are
        // on.
        QTest::newRow("empty") << 0 << 0 << false << false << "000000000";
        QTest::newRow("empty, text on") << 0 << 0 << false << true << "000000000";
        QTest::newRow("one, none selected") << 1 << 0 << false << false << "001010000";
        QTest::newRow("one selected") << 1 << 1 << false << false << "111110000";
        QTest::newRow("one selected, text") << 1 << 1 << false << true << "111110001";
        QTest::newRow("three, one selected") << 3 << 1 << false << false << "111110100";
        QTest::newRow("four, two selected") << 4 << 2 << false << true << "111110111";
        // A marked transition with nothing selected enables remove all, all delay, the transition
        // delays and remove odd/even: 001011010.
        QTest::newRow("four with a transition") << 4 << 0 << true << false << "001011010";
    }
    void contextMenuStates() {
        QFETCH(int, n);
        QFETCH(int, selected);
        QFETCH(bool, transition);
        QFETCH(bool, text);
        QFETCH(QString, expected);
        add(n);
        // The transition flag is set directly instead of building real transition frames.
        if (transition) w->frames().item(1)->is_transition = true;
        w->frames().clear_selection();
        for (int i = 0; i < selected; ++i) w->frames().set_selected(i, true);
        // Copies the list selection into the view, as user selection would leave it.
        w->frame_view()->show_list_selection();
        if (text) w->text_panel().enabled->click();
        // Called as the menu does when it opens, so the states are current.
        w->update_context_menu();
        const lumivex::app::ContextMenu& c = w->context_menu();
        // Some positions combine several actions with &&, so such a position reads 1 only when
        // every one of them is enabled.
        const bool got[] = {c.actions[35231]->isEnabled(),
                            c.actions[35211]->isEnabled(),
                            c.actions[35212]->isEnabled(),
                            c.selected_delay->menuAction()->isEnabled(),
                            c.all_delay->menuAction()->isEnabled(),
                            c.transition_delay->menuAction()->isEnabled() &&
                                c.non_transition_delay->menuAction()->isEnabled() &&
                                c.actions[35224]->isEnabled(),
                            c.transitions->menuAction()->isEnabled(),
                            c.actions[35213]->isEnabled() && c.actions[35214]->isEnabled(),
                            c.actions[35225]->isEnabled() && c.actions[35229]->isEnabled()};
        QString s;
        // Builds the 0/1 string in the same order as `expected`, so a failure shows exactly which
        // position differs.
        for (bool b : got) s += b ? '1' : '0';
        QCOMPARE(s, expected);
    }

    void delaySubmenusActOnTheirScope() {
        add(4);
        // Frames 1 and 3 become transitions, so each scoped submenu has two frames to act on.
        w->frames().item(1)->is_transition = true;
        w->frames().item(3)->is_transition = true;
        const lumivex::app::ContextMenu& c = w->context_menu();
        // The transition submenu sets only frames 1 and 3, to 0.5 s. The other submenu adds 0.01 s
        // to frames 0 and 2, making 0.2 + 0.01 = 0.21 s.
        lumivex::app::find_action(c.transition_delay, 35314)->trigger();      // 0.5 s
        lumivex::app::find_action(c.non_transition_delay, 35321)->trigger();  // +0.01 s
        std::vector<std::string> labels;
        w->frames().for_each(
            [&](int, const frames::FrameEntry& e) { labels.push_back(e.item->delay_label); });
        QCOMPARE(labels, (std::vector<std::string>{"0.21秒", "0.5秒", "0.21秒", "0.5秒"}));
        // "其它..." with the frame delay dialog: 60 is taken, 60.01 refused first.
        when_dialog_opens([w = w] {
            w->delay_dialog()->edit()->setText("60.01");
            w->delay_dialog()->accept();
            w->delay_dialog()->edit()->setText("60");
            w->delay_dialog()->accept();
        });
        // The "其它..." entry of the all-frames submenu opens the delay dialog.
        lumivex::app::find_action(c.all_delay, 35319)->trigger();
        QCOMPARE(f->prompter.shown.size(), size_t{1});
        QCOMPARE(f->prompter.shown[0].text, std::string("要求 0.00 和 60.00 之间的数"));
        // All four frames get 60 s: 4 x 60 = 240 s, shown as 00:04:00.0.
        QCOMPARE(w->frames().item(2)->delay_label, std::string("60秒"));
        QCOMPARE(w->status_field(2)->text(), QString("动画长度: 00:04:00.0"));
    }

    void backgroundChoiceIsWrittenAndDrivesTheDither() {
        QMenu* menu = w->settings_menu();
        // Black is stored as 2 under the GIF fill key, and the colour itself is written to the
        // settings. An opaque background disables the dither.
        lumivex::app::find_action(menu, 35706)->trigger();  // 黑色
        QCOMPARE(f->stored("gif_bg_fill_color"), 2);
        QCOMPARE(w->settings().bg_color, std::string("#000000"));
        QVERIFY(!w->output_panel().dither->isEnabled());
        // Transparent is stored as 0 and enables the dither again.
        lumivex::app::find_action(w->settings_menu(), 35703)->trigger();  // 透明
        QCOMPARE(f->stored("gif_bg_fill_color"), 0);
        QVERIFY(w->output_panel().dither->isEnabled());
        // The forced de-ghosting warns every time it is chosen.
        for (int i = 0; i < 2; ++i) lumivex::app::find_action(w->settings_menu(), 35704)->trigger();
        QCOMPARE(f->prompter.shown.size(), size_t{2});
        QVERIFY(lumivex::support::starts_with(f->prompter.shown[1].text, "当制作的gif动态图"));
        // Rebuilt on opening: the check mark follows the setting.
        QVERIFY(lumivex::app::find_action(w->settings_menu(), 35704)->isChecked());
        QVERIFY(!lumivex::app::find_action(w->settings_menu(), 35705)->isChecked());
        // A toggle flips its stored value, here to 0, and the rebuilt mark follows it.
        lumivex::app::find_action(w->settings_menu(), 35713)->trigger();
        QCOMPARE(f->stored("mp4_completed_alert"), 0);
        QVERIFY(!lumivex::app::find_action(w->settings_menu(), 35713)->isChecked());
    }

    void customSizeDialogChecksAndAddsOneEntry() {
        lumivex::app::SizeDialog* d = w->size_dialog();
        QComboBox* size = w->output_panel().size;
        // The custom entry is the last one.
        const int custom = size->count() - 1;
        QCOMPARE(size->itemText(custom), QString("自定义..."));
        // Each refused accept leaves the dialog open with one message. In turn: width 15 (too
        // small), width 1921 (too large), height 1081 (too large), then 1920x16 is accepted. That
        // makes three messages.
        when_dialog_opens([d] {
            // With no frames there is no picture to lock the proportions to.
            QVERIFY(!d->lock_box()->isEnabled());  // empty list: nothing to lock to
            d->width_edit()->setText("15");
            d->height_edit()->setText("100");
            d->accept();
            d->width_edit()->setText("1921");
            d->accept();
            d->width_edit()->setText("1920");
            d->height_edit()->setText("1081");
            d->accept();
            d->height_edit()->setText("16");
            d->accept();
        });
        emit size->activated(custom);
        QStringList texts;
        for (const auto& s : f->prompter.shown) texts << QString::fromStdString(s.text);
        QCOMPARE(texts, (QStringList{"宽度必须在 16 - 1920 之间", "宽度必须在 16 - 1920 之间",
                                     "高度必须在 16 - 1080 之间"}));
        // One entry was added, and it sits at the former custom index, which pushes "自定义..." back
        // to the end.
        QCOMPARE(size->count(), custom + 2);
        QCOMPARE(size->currentIndex(), custom);
        QCOMPARE(w->output_sizes().width(), 1920);
        QCOMPARE(w->output_sizes().height(), 16);
        // The same size again selects the entry it has.
        when_dialog_opens([d] {
            d->width_edit()->setText("1920");
            d->height_edit()->setText("16");
            d->accept();
        });
        emit size->activated(size->count() - 1);
        QCOMPARE(size->count(), custom + 2);
        QCOMPARE(size->currentIndex(), custom);
        // Cancel goes back to the remembered entry.
        emit size->activated(3);
        when_dialog_opens([d] { d->reject(); });
        emit size->activated(size->count() - 1);
        QCOMPARE(size->currentIndex(), 3);
        QCOMPARE(w->output_sizes().width(), 400);
    }

    void sizeDialogLocksToTheFirstPicture() {
        // The first picture is 400x300, so locked sizes keep 4:3.
        f->chooser.opens.push_back({f->picture("first.png", 400, 300)});
        w->action(35100)->trigger();
        idle();
        lumivex::app::SizeDialog* d = w->size_dialog();
        // `prepare` reads the frames; one picture is enough for the lock to start checked.
        d->prepare(w->frames());
        QVERIFY(d->lock_box()->isChecked());
        d->width_edit()->setFocus();
        QTest::keyClicks(d->width_edit(), "200");
        // Height follows width: 200 x 300 / 400 = 150.
        QCOMPARE(d->height_edit()->text(), QString("150"));
        d->width_edit()->clear();
        QTest::keyClicks(d->width_edit(), "1");
        // A width of 1 gives 300 / 400 = 0.75, shown as 1.
        QCOMPARE(d->height_edit()->text(), QString("1"));
    }

    void marginsDialogChecksTheRange() {
        lumivex::app::MarginsDialog* d = w->margins_dialog();
        // The boxes open with the current margins (15.00 and 6.00). 0 and 50 are outside the range
        // and each gives the same message. 0.001 is then accepted without a third box.
        when_dialog_opens([d] {
            QCOMPARE(d->box(0)->text(), QString("15.00"));
            QCOMPARE(d->box(1)->text(), QString("6.00"));
            d->box(1)->setText("0");
            d->accept();
            d->box(1)->setText("50");
            d->accept();
            d->box(1)->setText("0.001");
            d->accept();
        });
        lumivex::app::find_action(w->settings_menu(), 35719)->trigger();
        QCOMPARE(f->prompter.shown.size(), size_t{2});
        for (const auto& s : f->prompter.shown)
            QCOMPARE(s.text, std::string("输入的【左边距】有误！\n\n请输入一个 0.01 ～ 49.99 "
                                         "范围内的值, 支持小数。"));
        // The stored left margin comes from the accepted 0.001, and the integer settings key reads
        // 0.
        QVERIFY(std::abs(w->settings().margins.left - 0.000011f) < 1e-7f);
        QCOMPARE(f->stored("watermark_margin_left"), 0);
    }

    void textPanelFollowsItsCheckBox() {
        // QSKIP ends this slot as skipped; text needs a font.
        if (w->text_panel().font->count() == 0) QSKIP("no font for text on this machine");
        add(2);
        QCheckBox* box = w->text_panel().enabled;
        // One click enables the font box and turns text on for every frame.
        box->click();
        QVERIFY(w->text_panel().font->isEnabled());
        bool all_on = true;
        w->frames().for_each(
            [&](int, const frames::FrameEntry& e) { all_on = all_on && e.item->text->enabled; });
        QVERIFY(all_on);
        // Typing with the second frame selected gives it the text and its badge.
        auto* model = w->frame_view()->frame_model();
        w->frame_view()->selectionModel()->select(model->index(1),
                                                  QItemSelectionModel::ClearAndSelect);
        QLineEdit* edit = w->text_panel().text;
        QVERIFY(edit->isEnabled());
        // A key event with no key code carrying two characters delivers the text in one step,
        // without typing keys.
        QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("你好"));
        QApplication::sendEvent(edit, &typed);
        QCOMPARE(w->frames().item(1)->text->text, std::string("你好"));
        QCOMPARE(w->frames().item(0)->text->text, std::string());
        // Only the frame that was typed into gets a badge (4); the other has none (-1).
        QCOMPARE(model->index(1).data(lumivex::app::FrameModel::BadgeRole).toInt(), 4);
        QCOMPARE(model->index(0).data(lumivex::app::FrameModel::BadgeRole).toInt(), -1);
        // An arrangement entry moves every badge.
        w->context_menu().actions[35225]->trigger();
        QCOMPARE(model->index(1).data(lumivex::app::FrameModel::BadgeRole).toInt(), 0);
        // Unchecking removes the badges and turns text off for the frames.
        box->click();
        QCOMPARE(model->index(1).data(lumivex::app::FrameModel::BadgeRole).toInt(), -1);
        QVERIFY(!w->frames().item(1)->text->enabled);
    }

    void iconChoiceAndItsChecks() {
        // The path box stays disabled until the icon is switched on.
        QVERIFY(!w->icon_panel().path->isEnabled());
        w->icon_panel().enabled->click();
        QVERIFY(w->icon_panel().choose->isEnabled());
        f->chooser.opens.push_back({f->picture("logo.png", 20, 20)});
        w->icon_panel().choose->click();
        QCOMPARE(w->icon_panel().path->text(), QString::fromStdString(f->dir / "logo.png"));
        // A .png name with text inside: the check reads the content, not the extension. The path
        // is cleared and the user told.
        lumivex::test::write_file(f->dir / "fake.png", "not a picture");
        f->chooser.opens.push_back({f->dir / "fake.png"});
        w->icon_panel().choose->click();
        QCOMPARE(w->icon_panel().path->text(), QString());
        QCOMPARE(f->prompter.shown.back().text,
                 std::string("选中的文件格式不受支持，请选择 PNG 或 JPG 格式的图片。"));
        w->icon_panel().help->click();
        // The help button only shows a box, identified by its caption.
        QCOMPARE(f->prompter.shown.back().caption, std::string("关于图标"));
    }

    void chooserTakesTheSystemsPathLimits() {
        // Paths past Windows' 259 bytes are fine: here a 400-byte one is added.
        const std::string folder = f->dir / std::string(200, 'd');
        lumivex::test::make_dirs(folder);
        const std::string long_ok =
            f->picture(std::string(200, 'd') + "/" + std::string(190, 'n') + ".png");
        QVERIFY(long_ok.size() > 400);
        // A name of 256 bytes is past the system's own limit: refused, with the
        // whole path in the message.
        const std::string refused = folder + "/" + std::string(250, 'n') + "图.png";
        f->chooser.opens.push_back({long_ok, refused});
        w->action(35100)->trigger();
        idle();
        // The files chosen before the refused one stay in the list.
        QCOMPARE(w->frames().size(), 1);  // the files before the refused one stay
        const std::string& text = f->prompter.shown.back().text;
        QVERIFY2(lumivex::support::starts_with(text, "不能使用这个文件：\n" + refused + "\n\n"),
                 text.c_str());
        QVERIFY(text.find("系统最多支持 255 个字节") != std::string::npos);
        // The refusal is shown as an error, not a question.
        QCOMPARE(f->prompter.shown.back().icon, PromptIcon::Error);
    }

    void saveChooserAsksBeforeTheAddedExtensionReplacesAFile() {
        // "clip" typed into the real chooser becomes clip.gif, which exists:
        // the chooser asks, and No brings it back with the full name.
        const std::string kept = f->dir / "clip.gif";
        lumivex::test::write_file(kept, "kept");
        // The single queued answer No declines replacing clip.gif.
        f->prompter.answers = {lumivex::support::PromptAnswer::No};
        std::vector<QString> offered;
        // Records the name the dialog offers, types a new one and accepts, as a user would.
        auto type = [&offered](QWidget* dialog, const QString& name) {
            auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
            offered.push_back(edit->text());
            edit->setText(name);
            static_cast<QDialog*>(dialog)->accept();
        };
        // The inner hook is registered before the first dialog is accepted. It is therefore in
        // place when the chooser opens again after No.
        lumivex::test::when_dialog_opens([&](QWidget* dialog) {
            lumivex::test::when_dialog_opens([&](QWidget* again) { type(again, "other"); });
            type(dialog, "clip");
        });
        lumivex::app::DialogFileChooser chooser;
        std::string folder = f->dir.path();
        int filter = 1;
        const std::string chosen = chooser.save_file(
            w, "gif动态图保存到", lumivex::app::kGifSaveFilters, &folder, "first", &filter);
        QCOMPARE(f->prompter.shown.size(), size_t{1});
        // The question names the file with the added extension, not "clip".
        QCOMPARE(f->prompter.shown[0].text, kept + " 已存在。\n要替换它吗？");
        QCOMPARE(f->prompter.shown[0].caption, std::string("确认另存为"));
        QCOMPARE(f->prompter.shown[0].buttons, lumivex::support::PromptButtons::YesNo);
        QCOMPARE(offered.size(), size_t{2});
        QCOMPARE(offered[0], QString("first"));
        // The reopened chooser offers the full name that was refused.
        QCOMPARE(offered[1], QString("clip.gif"));
        // The typed "other" also gets ".gif" added.
        QCOMPARE(chosen, std::string(f->dir / "other.gif"));
        // The existing file was never touched.
        QCOMPARE(lumivex::test::read_file(kept), std::string("kept"));
    }

    void saveChooserAsksAboutReadOnlyFilesAndRefusesOthersFiles() {
        struct Case {
            std::string name;
            std::string says;
            bool question;
        };
        const std::string ro = f->dir / "ro.gif";
        lumivex::test::write_file(ro, "kept");
        ::chmod(ro.c_str(), 0444);
        std::vector<Case> cases = {
            {"ro.gif", ro + " 已存在。\n\n文件是只读的，仍要替换吗？", true}};
        // Only root can give a file to somebody else here.
        const std::string theirs = f->dir / "theirs.gif";
        lumivex::test::write_file(theirs, "theirs");
        // Giving a file to another uid only works with root rights. Without them this case is left
        // out and the loop checks only the read-only file.
        if (::geteuid() == 0 && ::chown(theirs.c_str(), 65534, 65534) == 0)
            cases.push_back(
                {"theirs.gif", "不能替换这个文件：\n" + theirs + "\n\n文件属于其他用户。", false});
        // A folder typed as the name is opened by the dialog itself.
        for (const Case& c : cases) {
            // Cleared each round so the one-box check applies to this case alone. The No answer is
            // queued again because the previous round used it up.
            f->prompter.shown.clear();
            f->prompter.answers = {lumivex::support::PromptAnswer::No};
            lumivex::test::when_dialog_opens([&](QWidget* dialog) {
                // Registered before the first dialog is accepted, so the chooser opened again
                // after the box is caught and given "other".
                lumivex::test::when_dialog_opens([&](QWidget* again) {
                    again->findChild<QLineEdit*>("fileNameEdit")->setText("other");
                    static_cast<QDialog*>(again)->accept();
                });
                dialog->findChild<QLineEdit*>("fileNameEdit")
                    ->setText(QString::fromStdString(c.name));
                static_cast<QDialog*>(dialog)->accept();
            });
            lumivex::app::DialogFileChooser chooser;
            std::string folder = f->dir.path();
            int filter = 1;
            const std::string chosen = chooser.save_file(
                w, "gif动态图保存到", lumivex::app::kGifSaveFilters, &folder, "first", &filter);
            QCOMPARE(f->prompter.shown.size(), size_t{1});
            QVERIFY2(lumivex::support::starts_with(f->prompter.shown[0].text, c.says),
                     f->prompter.shown[0].text.c_str());
            // The read-only case asks Yes/No; the other user's file only gets an OK.
            QCOMPARE(f->prompter.shown[0].buttons, c.question
                                                       ? lumivex::support::PromptButtons::YesNo
                                                       : lumivex::support::PromptButtons::Ok);
            QCOMPARE(chosen, std::string(f->dir / "other.gif"));
        }
        // Neither existing file was replaced.
        QCOMPARE(lumivex::test::read_file(ro), std::string("kept"));
        QCOMPARE(lumivex::test::read_file(theirs), std::string("theirs"));
    }

    void escapeStopsTransitionsAndLeavesTheListAndNoFiles() {
        std::vector<std::string> files;
        for (int i = 0; i < 6; ++i)
            files.push_back(f->picture("t" + std::to_string(i) + ".png", 1600, 1200));
        f->chooser.opens.push_back(files);
        w->action(35100)->trigger();
        idle();
        w->frames().select_all();
        w->frame_view()->show_list_selection();
        w->update_context_menu();                     // as the menu does when it opens
        // Nine frames in each of the six gaps give 54 large frames.
        w->context_menu().actions[35223]->trigger();  // 加 9 帧: 54 big frames
        QVERIFY(w->worker_running());
        QTest::keyClick(w->frame_view(), Qt::Key_Escape);
        idle();
        // Escape leaves the six pictures as they were, with no transition frames kept.
        QCOMPARE(w->frames().size(), 6);
        size_t pictures = 0;
        // The work folder is searched at any depth; any PNG left there would be a transition
        // picture that was not removed.
        for (const auto& e : std::filesystem::recursive_directory_iterator(f->dir / "work"))
            if (e.path().extension() == ".png") ++pictures;
        QCOMPARE(pictures, size_t{0});
    }

    void transitionsAndOddEvenRemoval() {
        add(4);
        w->frames().set_selected(0, true);
        w->frame_view()->show_list_selection();
        w->update_context_menu();
        // Two frames after frame 0 make six frames, with frame 1 a transition.
        w->context_menu().actions[35216]->trigger();  // 加 2 帧, made on the runner
        QVERIFY(w->worker_running());
        idle();
        QCOMPARE(w->frames().size(), 6);
        QVERIFY(w->frames().item(1)->is_transition);
        auto* model = w->frame_view()->frame_model();
        // Transition frames are drawn in this blue.
        QCOMPARE(model->index(1).data(Qt::ForegroundRole).value<QColor>(),
                 QColor(0x42, 0x93, 0xd0));
        // Removes the transition frames, leaving the four pictures.
        w->context_menu().actions[35224]->trigger();
        QCOMPARE(f->names(), (std::vector<std::string>{"p0.png", "p1.png", "p2.png", "p3.png"}));
        // Removing pictures 1, 3, 5 … counts from 1, so p0 and p2 go and p1 and p3 stay.
        w->context_menu().actions[35213]->trigger();  // 移除图片1, 3, 5 ...
        QCOMPARE(f->names(), (std::vector<std::string>{"p1.png", "p3.png"}));
    }

    void projectRoundTrip() {
        add(2);
        w->frames().item(0)->delay = 0.7;
        // The name is saved without an extension; the project file gets ".lvproj".
        f->chooser.saves.push_back(f->dir / "keep");
        w->context_menu().actions[lumivex::app::kCmdSaveProject]->trigger();
        QVERIFY(lumivex::support::file_exists(f->dir / "keep.lvproj"));
        // The list is emptied so that the names below can only come from the project file.
        w->frames().remove_all();
        f->chooser.opens.push_back({f->dir / "keep.lvproj"});
        w->context_menu().actions[lumivex::app::kCmdOpenProject]->trigger();
        idle();
        QCOMPARE(f->names(), (std::vector<std::string>{"p0.png", "p1.png"}));
        // The project keeps each frame's delay.
        QCOMPARE(w->frames().item(0)->delay_label, std::string("0.7秒"));
    }

    void escapeStopsAddingAndTheWindowWaitsForIt() {
        std::vector<std::string> files;
        const std::string one = f->picture("big.png", 1200, 900);
        // One path repeated 300 times keeps the add long without writing 300 files.
        for (int i = 0; i < 300; ++i) files.push_back(one);
        f->chooser.opens.push_back(files);
        w->action(35100)->trigger();
        QVERIFY(w->worker_running());
        // While it runs: commands wait, closing is refused, the cursor waits.
        w->context_menu().actions[35212]->trigger();
        QVERIFY(w->frames().size() < 300);
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        // Closing is refused while the worker runs.
        QVERIFY(!w->exit_program());
        QTest::keyClick(w->frame_view(), Qt::Key_Escape);
        idle();
        QVERIFY(w->frames().size() < 300);
        // The wait cursor is removed once the worker stops.
        QVERIFY(!QApplication::overrideCursor());
        // The status count matches however many frames made it in before Escape.
        QCOMPARE(w->status_field(0)->text(), QString("%1 张图片").arg(w->frames().size()));
    }

    void aBigProjectOpensOnTheRunnerAndEscapeStopsIt() {
        // 1900 frames of one picture: each frame's thumbnail is made on the
        // runner while the window answers F2, and Escape stops it.
        f->picture("one.png", 400, 300, "#3366cc");
        // Each entry's path is relative ("one.png"), the same picture 1900 times, so the project
        // opens from the folder the test made.
        std::string json = "{\"version\": 1, \"frames\": [";
        for (int i = 0; i < 1900; ++i)
            json += std::string(i ? "," : "") + "{\"path\": \"one.png\"}";
        json += "]}";
        lumivex::test::write_file(f->dir / "big.lvproj", json);
        f->chooser.opens.push_back({f->dir / "big.lvproj"});
        w->context_menu().actions[lumivex::app::kCmdOpenProject]->trigger();
        QVERIFY(w->worker_running());
        QTRY_VERIFY(w->frames().size() > 0);
        QVERIFY(!w->log_window()->isVisible());
        QElapsedTimer clock;
        clock.start();
        // F2 must show the log within 200 ms although thumbnails are still being made, so the
        // window's thread is not blocked by the load.
        QTest::keyClick(w, Qt::Key_F2);
        QTRY_VERIFY_WITH_TIMEOUT(w->log_window()->isVisible(), 2000);
        QVERIFY2(clock.elapsed() < 200, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(w->worker_running());  // still loading meanwhile
        // A second F2 hides the log again before Escape stops the load.
        QTest::keyClick(w, Qt::Key_F2);
        QTest::keyClick(w, Qt::Key_Escape);
        idle();
        // Fewer than 1900 frames shows that the load stopped before the end.
        QVERIFY2(w->frames().size() < 1900, qPrintable(QString::number(w->frames().size())));
        QCOMPARE(w->status_field(0)->text(), QString("%1 张图片").arg(w->frames().size()));
    }

    void aWindowThatGoesWhileWorkRunsWaitsForIt() {
        // Adding, a preview build and an update check, each still running when
        // the window goes: the work is stopped and waited for while what it
        // reaches still exists (the sanitizer build sees any late access).
        lumivex::test::HttpTestServer server([](const lumivex::test::HttpRequest&) {
            // Each reply waits 800 ms, so the update check is still running when the window goes.
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            return lumivex::test::HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfalse",
                                            false, 0};
        });
        // Each round starts one kind of work and destroys the fixture while it runs. The
        // destruction must finish within 5 s. A new fixture then takes over for the next round and
        // for `cleanup`.
        for (const char* work : {"add", "preview", "update"}) {
            const std::string what = work;
            if (what == "add") {
                std::vector<std::string> files(400, f->picture("big.png", 1200, 900, "#3366cc"));
                f->chooser.opens.push_back(files);
                w->action(35100)->trigger();
                QVERIFY(w->worker_running());
            } else if (what == "preview") {
                add(3);
                // Sets a delay for all frames, then starts the preview build (35106), which runs
                // on the worker.
                w->run_delay_command(35310, lumivex::frames::DelayScope::All);
                w->action(35106)->trigger();
                QVERIFY(w->worker_running());
            } else {
                w->settings().service_url = server.url("");
                w->start_update_check();
                // Waits until the server has the request, so the check is surely in flight when
                // the fixture goes.
                QVERIFY(server.wait_for(1, 5000));
            }
            QElapsedTimer clock;
            clock.start();
            f.reset();
            // The work kind is printed if the wait took too long.
            QVERIFY2(clock.elapsed() < 5000, work);
            f = std::make_unique<WindowFixture>();
            w = f->window.get();
        }
    }

    void updateCheckAsksThroughTheWindow() {
        // The server returns this body as it stands, with its length in the header.
        std::string reply = "true^x";
        lumivex::test::HttpTestServer server([&](const lumivex::test::HttpRequest&) {
            return lumivex::test::HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: " +
                                                std::to_string(reply.size()) + "\r\n\r\n" + reply,
                                            false, 0};
        });
        w->settings().service_url = server.url("");
        // Declined: nothing is opened, the program goes on.
        f->prompter.answers.push_back(lumivex::support::PromptAnswer::No);
        w->start_update_check();
        // QTRY because the check runs on a worker and the question reaches the prompter through
        // the window's thread.
        QTRY_COMPARE(f->prompter.shown.size(), size_t{1});
        const auto& asked = f->prompter.shown[0];
        QCOMPARE(asked.text, std::string(lumivex::net::kUpdateQuestion));
        QCOMPARE(asked.buttons, lumivex::support::PromptButtons::YesNo);
        // Asked by the worker, shown by the window's thread, owned by the window.
        QVERIFY(asked.thread == std::this_thread::get_id());
        QVERIFY(asked.owner == lumivex::app::owner_of(w));
        // The request path starts with the check page and the version; `rfind(…, 0) == 0` tests
        // that prefix.
        QVERIFY(server.requests().front().path.rfind("/check_update.asp?v=6.9", 0) == 0);
    }

    void shellCommandsAndBoxes() {
        // A shim browser on PATH records what the program asks it to open.
        const std::string bin = f->dir / "bin";
        lumivex::test::make_dirs(bin);
        const std::string opened = f->dir / "opened.txt";
        // The shim appends its arguments to opened.txt. Placed first on PATH, it is found before
        // any real xdg-open.
        lumivex::test::write_file(bin + "/xdg-open",
                                  "#!/bin/sh\necho \"$@\" >> '" + opened + "'\n");
        ::chmod((bin + "/xdg-open").c_str(), 0755);
        const QByteArray old_path = qgetenv("PATH");
        qputenv("PATH", QByteArray::fromStdString(bin) + ":" + old_path);

        add(2);
        w->frame_view()->selectionModel()->select(w->frame_view()->frame_model()->index(1),
                                                  QItemSelectionModel::ClearAndSelect);
        // A double click on frame 1 opens its picture, so the shim logs p1.png's path.
        emit w->frame_view()->double_clicked_at(1);
        QTRY_VERIFY(lumivex::support::file_exists(opened));
        QTRY_COMPARE(QString::fromStdString(lumivex::test::read_file(opened)),
                     QString::fromStdString(f->dir / "p1.png\n"));
        // The service is off: the site's pages open nothing.
        w->action(35110)->trigger();
        w->action(35112)->trigger();
        // Waits for any late opening; the file must still hold only the picture's line.
        QTest::qWait(300);
        QCOMPARE(QString::fromStdString(lumivex::test::read_file(opened)),
                 QString::fromStdString(f->dir / "p1.png\n"));
        // PATH is restored here, before the boxes below.
        qputenv("PATH", old_path);

        w->action(35111)->trigger();
        QCOMPARE(f->prompter.shown.back().caption, std::string("关于"));
        QVERIFY(lumivex::support::starts_with(f->prompter.shown.back().text,
                                              "Lumivexgif动态图制作工具 V6.9\n\n\n制作由最多"));
        // The shortcut is written as a .desktop file under the fixture's desktop folder. Its Exec
        // line ends in " %F", so files can be passed to the program.
        w->action(35109)->trigger();
        QCOMPARE(f->prompter.shown.back().text, std::string("在桌面上成功创建了一个快捷启动方式"));
        const std::string entry = lumivex::test::read_file(f->dir / "desk/制作gif动态图.desktop");
        QVERIFY(entry.find("\nExec=") != std::string::npos);
        QVERIFY(entry.find(" %F\nPath=") != std::string::npos);
        QVERIFY(entry.find("\nName[zh_CN]=制作gif动态图\n") != std::string::npos);
        // No tray on this platform: hiding to it is not offered.
        QVERIFY(!w->tray_available());
        // Without a tray the hide-to-tray setting is disabled in the menu.
        QVERIFY(!lumivex::app::find_action(w->settings_menu(), 35715)->isEnabled());
    }

    void recorderNeedsX11AndItsOptionsAreWrittenOnOk() {
        // Offscreen has no X11 display: the recorder explains, the program goes on.
        w->action(35116)->trigger();
        QVERIFY(f->prompter.shown.back().text.find("X11") != std::string::npos);
        QVERIFY(f->prompter.shown.back().text.find("Wayland") != std::string::npos);
        QVERIFY(!w->recorder_window());
        QVERIFY(!w->wayland_recorder());

        lumivex::recorder::OptionsDialog options(nullptr, *f->store);
        lumivex::platform::RecorderSettings o =
            lumivex::platform::load_recorder_settings(*f->store);
        QCOMPARE(o.screen_record_jpg_compression_quality, 90);
        // Cancel after changing quality and pointer: `edit` returns false, and neither the store
        // nor `o` changes.
        when_dialog_opens([&options] {
            QVERIFY(options.quality()->isVisibleTo(&options));
            QCOMPARE(options.quality()->currentText(), QString("90"));
            options.quality()->setCurrentIndex(options.quality()->findText("75"));
            options.pointer()->setChecked(true);
            options.reject();  // Cancel writes nothing
        });
        QVERIFY(!options.edit(&o));
        QCOMPARE(f->stored("screen_record_jpg_compression_quality"), 90);
        QCOMPARE(o.screen_record_save_mouse_pointer, 0);
        // OK writes both choices to the store and to `o`.
        when_dialog_opens([&options] {
            options.quality()->setCurrentIndex(options.quality()->findText("75"));
            options.pointer()->setChecked(true);
            options.accept();
        });
        QVERIFY(options.edit(&o));
        QCOMPARE(f->stored("screen_record_jpg_compression_quality"), 75);
        QCOMPARE(f->stored("screen_record_save_mouse_pointer"), 1);
        QCOMPARE(o.screen_record_jpg_compression_quality, 75);
        // PNG: the quality is hidden, neither read nor written.
        when_dialog_opens([&options] {
            options.format()->setCurrentIndex(1);
            QVERIFY(!options.quality()->isVisibleTo(&options));
            options.quality()->setCurrentIndex(options.quality()->findText("50"));
            options.accept();
        });
        QVERIFY(options.edit(&o));
        QCOMPARE(f->stored("screen_record_file_format"), 1);
        QCOMPARE(f->stored("screen_record_jpg_compression_quality"), 75);
    }

    void recordingSaveDialogChoices() {
        lumivex::recorder::SaveActions actions;
        int saves = 0, colors = -1, loop = -1, posterize = -1;
        bool gif = false;
        double span = 0;
        // Each argument is stored so that the checks after `run` can read what the save received.
        actions.save = [&](QWidget*, bool g, const lumivex::pipeline::RecordedFrames& frames, int l,
                           int c, int p) {
            ++saves;
            gif = g;
            span = frames.span();
            loop = l;
            colors = c;
            posterize = p;
            // The save gets the two frames given to `run`, not the refused one.
            QCOMPARE(frames.size(), size_t{2});
        };
        actions.import = [](QWidget*, const lumivex::pipeline::RecordedFrames&) { return false; };
        lumivex::recorder::SaveDialog d(nullptr, actions);
        // Runs while `run` holds the dialog open.
        when_dialog_opens([&d] {
            // A second run while this one is open is refused: the frames being
            // saved stay, and the refused ones stay with their caller.
            lumivex::pipeline::RecordedFrames other;
            other.frames = {"c"};
            QVERIFY(d.running());
            // The refused run leaves `other` holding its frame, so the caller keeps it.
            QVERIFY(!d.run(std::move(other)));
            QCOMPARE(other.size(), size_t{1});
            QCOMPARE(d.frame_count(), 2);
            QCOMPARE(d.colors()->currentText(), QString("256色"));
            d.loop()->setCurrentIndex(3);
            // The save is recorded with GIF, loop 3, 256 colours and posterize 0. Switching to MP4
            // and back afterwards only changes the boxes.
            d.save_button()->click();
            d.mp4()->click();  // the colours go to " 默认", loop and uniformity off
            QCOMPARE(d.colors()->currentText(), QString(" 默认"));
            QVERIFY(!d.loop()->isEnabled());
            d.gif()->click();
            QCOMPARE(d.colors()->currentText(), QString("256色"));
            // Rejecting closes the dialog, and `run` returns false.
            d.reject();
        });
        lumivex::pipeline::RecordedFrames two;
        two.frames = {"a", "b"};
        two.times = {0.0, 0.4};
        // 15 frames per second.
        two.interval = 1.0 / 15;
        QVERIFY(!d.run(std::move(two)));
        QCOMPARE(saves, 1);
        QVERIFY(gif);
        QCOMPARE(loop, 3);
        QCOMPARE(colors, 256);
        QCOMPARE(posterize, 0);
        // The span runs to the last frame's time plus one interval: 0.4 + 1/15 ≈ 0.4667 s.
        QCOMPARE(span, 0.4 + 1.0 / 15);  // the recording, times and all
        // The frames are let go with the dialog; the loop choice stays.
        QCOMPARE(d.frame_count(), 0);
        QCOMPARE(d.loop()->currentIndex(), 3);
    }

    void recorderTabGoesRoundItsBoxesAndTheFpsStaysIn1To30() {
        auto rec = shown_recorder(*f->store);
        QVERIFY(QTest::qWaitForWindowActive(rec.get()));
        QSpinBox* fps = rec->fps();
        QLineEdit* width = rec->width_edit();
        QLineEdit* height = rec->height_edit();
        fps->setFocus();
        // QTRY because focus reaches a shown window through the event loop.
        QTRY_VERIFY(fps->hasFocus());
        // fps, width, height, fps: the buttons are not in the round.
        QTest::keyClick(fps, Qt::Key_Tab);
        QVERIFY(width->hasFocus());
        QCOMPARE(width->selectedText(), width->text());
        QTest::keyClick(width, Qt::Key_Tab);
        QVERIFY(height->hasFocus());
        QCOMPARE(height->selectedText(), height->text());
        QTest::keyClick(height, Qt::Key_Tab);
        QVERIFY(fps->hasFocus());
        // A number above 30 can be typed and becomes 30 when the box is left.
        fps->selectAll();
        // 45 is accepted while typing and becomes 30 only when the box is left.
        QTest::keyClicks(fps, "45");
        QCOMPARE(fps->text(), QString("45"));
        QTest::keyClick(fps, Qt::Key_Tab);
        QCOMPARE(fps->value(), 30);
        QCOMPARE(fps->text(), QString("30"));
        // Emptied and left: the number it had; Enter takes a good one.
        fps->setFocus();
        fps->selectAll();
        // Emptied and left, the box gets back its previous 30.
        QTest::keyClick(fps, Qt::Key_Delete);
        QCOMPARE(fps->text(), QString());
        QTest::keyClick(fps, Qt::Key_Tab);
        QCOMPARE(fps->text(), QString("30"));
        fps->setFocus();
        fps->selectAll();
        // 0 is below the range: Return keeps 30. 7 is inside it and is taken.
        QTest::keyClicks(fps, "0");
        QTest::keyClick(fps, Qt::Key_Return);
        QCOMPARE(fps->value(), 30);
        fps->selectAll();
        QTest::keyClicks(fps, "7");
        QTest::keyClick(fps, Qt::Key_Return);
        QCOMPARE(fps->value(), 7);
        // Letters are refused, and the text stays "7".
        QTest::keyClicks(fps, "x");  // digits only
        QCOMPARE(fps->text(), QString("7"));
    }

    void recorderStripKeepsWhatIsTypedWhenItMoves() {
        auto rec = shown_recorder(*f->store);
        QVERIFY(QTest::qWaitForWindowActive(rec.get()));
        QLineEdit* width = rec->width_edit();
        QWidget* strip = rec->findChild<QWidget*>("strip");
        QVERIFY(strip);
        width->setFocus();
        QTRY_VERIFY(width->hasFocus());
        // The width is only typed; it is not applied until Return.
        width->setText("300");  // typed, not yet applied
        // Resizing moves the window but must not disturb the focus or the typed text.
        rec->resize(460, 263);  // the strip stays where it is
        QCOMPARE(strip->parentWidget(), rec.get());
        QVERIFY(width->hasFocus());
        QCOMPARE(width->text(), QString("300"));
        QCOMPARE(rec->width(), 460);
        // At 439 wide the strip no longer fits and moves to the popup. The focus and the text go
        // with it.
        rec->resize(439, 263);  // narrower than the strip: it goes to the popup
        QCOMPARE(strip->parentWidget(), rec->popup());
        QVERIFY(rec->popup()->isVisible());
        QTRY_VERIFY(width->hasFocus());
        QCOMPARE(width->text(), QString("300"));
        QCOMPARE(rec->width(), 439);
        // Wider again, the strip returns and the popup hides.
        rec->resize(500, 263);  // and back
        QCOMPARE(strip->parentWidget(), rec.get());
        QVERIFY(!rec->popup()->isVisible());
        QTRY_VERIFY(width->hasFocus());
        QCOMPARE(width->text(), QString("300"));
        QCOMPARE(rec->width(), 500);
        // Enter applies it.
        QTest::keyClick(width, Qt::Key_Return);
        QCOMPARE(rec->width(), 300);
        // Closed narrow and opened again: the popup comes back with the window.
        QVERIFY(rec->close());
        QVERIFY(!rec->popup()->isVisible());
        rec->show();
        QVERIFY(rec->popup()->isVisible());
    }

    void recorderMaximisedWithoutCaptionComesBackByAnyRestore() {
        auto rec = shown_recorder(*f->store);
        QVERIFY(QTest::qWaitForWindowActive(rec.get()));
        // Remembered so the last check can show that reopening uses the normal size.
        const QSize normal = rec->size();
        // Maximised: the caption goes (the default option).
        rec->showMaximized();
        QTRY_VERIFY(rec->caption_hidden());
        QTRY_VERIFY(rec->windowFlags() & Qt::FramelessWindowHint);
        QTRY_VERIFY(rec->isMaximized());
        // Restored by the window manager rather than Esc: the caption comes back.
        rec->showNormal();
        QTRY_VERIFY(!rec->caption_hidden());
        QTRY_VERIFY(!(rec->windowFlags() & Qt::FramelessWindowHint));
        QVERIFY(!rec->isMaximized());
        // Left maximised and closed, it opens again as a normal window.
        rec->showMaximized();
        QTRY_VERIFY(rec->caption_hidden());
        // Hidden while maximised and without a caption. `open` must start normal again, at the
        // earlier size.
        rec->hide();
        rec->open();
        QTRY_VERIFY(!rec->isMaximized());
        QVERIFY(!rec->caption_hidden());
        QCOMPARE(rec->size(), normal);
    }

    void recorderSizesAndKeysStayWithinTheScreen() {
        auto rec = shown_recorder(*f->store);
        QVERIFY(QTest::qWaitForWindowActive(rec.get()));
        // The whole virtual desktop, which is the area the clamps below measure against.
        const QRect area = rec->screen()->virtualGeometry();
        // At least 128 wide, the region at least 32 high, the strip inside or not.
        rec->resize(500, 40);
        QCOMPARE(rec->size(), QSize(500, 59));
        // At 300 wide the strip moves to the popup, but the first resize still meets its 59 limit.
        // The second gets the bare minimum of 32.
        rec->resize(300, 20);  // the limit of the strip inside holds until it leaves
        QCOMPARE(rec->size(), QSize(300, 59));
        rec->resize(300, 20);
        QCOMPARE(rec->size(), QSize(300, 32));
        // The width cannot go below 128.
        rec->resize(100, 100);
        QCOMPARE(rec->size(), QSize(128, 100));
        // Moves keep the client area within the screen's sides and the region's
        // bottom above the screen's. The client corner is what counts, not the frame's.
        const QPoint frame = rec->geometry().topLeft() - rec->pos();
        auto place = [&](int x, int y) { rec->move(QPoint(x, y) - frame); };
        rec->resize(300, 200);
        // x = -40 is clamped to the left side (0). The other two moves are clamped to the right
        // side and the bottom.
        place(-40, 100);
        QTRY_COMPARE(rec->geometry().topLeft(), QPoint(0, 100));
        place(area.width() - 100, 100);
        QTRY_COMPARE(rec->geometry().right() + 1, area.width());
        place(10, area.height());
        QTRY_COMPARE(rec->geometry().bottom() + 1, area.height());
        // Arrow keys: not past the screen's edges; Ctrl moves the right or
        // bottom edge, not below the smallest size.
        place(0, 100);
        QTRY_COMPARE(rec->geometry().topLeft(), QPoint(0, 100));
        // At the left edge, Left moves nothing; Right and Down each move by one pixel.
        QTest::keyClick(rec.get(), Qt::Key_Left);
        QCOMPARE(rec->geometry().topLeft(), QPoint(0, 100));
        QTest::keyClick(rec.get(), Qt::Key_Right);
        QCOMPARE(rec->geometry().topLeft(), QPoint(1, 100));
        QTest::keyClick(rec.get(), Qt::Key_Down);
        QCOMPARE(rec->geometry().topLeft(), QPoint(1, 101));
        // Ctrl+Right widens by one pixel, from 300 to 301.
        QTest::keyClick(rec.get(), Qt::Key_Right, Qt::ControlModifier);
        QCOMPARE(rec->size(), QSize(301, 200));
        // At the smallest size, Ctrl+Left and Ctrl+Up cannot shrink it further.
        rec->resize(128, 32);
        QTest::keyClick(rec.get(), Qt::Key_Left, Qt::ControlModifier);
        QTest::keyClick(rec.get(), Qt::Key_Up, Qt::ControlModifier);
        QCOMPARE(rec->size(), QSize(128, 32));
        place(0, area.height() - 32);
        QTRY_COMPARE(rec->geometry().bottom() + 1, area.height());
        // At the bottom, neither Down nor Ctrl+Down goes past the screen.
        QTest::keyClick(rec.get(), Qt::Key_Down);
        QTest::keyClick(rec.get(), Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(rec->geometry().bottom() + 1, area.height());
        QCOMPARE(rec->size(), QSize(128, 32));
        // Ctrl with an arrow in an edit sizes the window too.
        place(0, 100);
        rec->height_edit()->setFocus();
        // Ctrl+Down in an edit still sizes the window, from 32 to 33 high.
        QTest::keyClick(rec->height_edit(), Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(rec->size(), QSize(128, 33));
    }

    void recorderF8WaitsWhileItsBoxesAreOpen() {
        // No display for the capture: the recording fails at once and says so.
        lumivex::test::EnvGuard display("DISPLAY", "");
        auto rec = shown_recorder(*f->store);
        ActingPrompter acting;
        bool started_behind = false;
        // While the failure box is up it tries everything that could start a recording: the start
        // check, F8 and the record button. Any of them starting one would set the flag.
        acting.during = [&] {
            started_behind = started_behind || rec->can_start();
            rec->hotkey(lumivex::recorder::X11Hotkeys::F8);
            rec->record_button()->click();
            started_behind = started_behind || rec->recording();
        };
        // The acting prompter replaces the fixture's only for this test, and is swapped back
        // below.
        lumivex::support::set_prompter(&acting);
        rec->record_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!acting.shown.empty(), 10000);
        // The 300 ms gives a second recording, had one started, time to end and show its own box.
        QTest::qWait(300);  // a second recording's end would have arrived
        lumivex::support::set_prompter(&f->prompter);
        QVERIFY(!started_behind);
        // Only one box was shown, so nothing started behind it.
        QCOMPARE(acting.shown.size(), size_t{1});
        QCOMPARE(acting.shown[0], std::string("无法截取屏幕画面，录制已停止。"));
        // The box closed: F8 works again.
        QVERIFY(rec->can_start());
        QVERIFY(rec->record_button()->isEnabled());
    }

    void exitSavesAndEmptiesTheWorkFolder() {
        // Values set just before exit must reach the store; `stored` reads them back.
        w->settings().file_dlg_choose_import_file = f->dir / "pics";
        w->settings().mp4_save_quality = 3;
        // Exit returns true when nothing is running and hides the window.
        QVERIFY(w->exit_program());
        QCOMPARE(f->stored("mp4_save_quality"), 3);
        QVERIFY(w->isHidden());
    }
};

int main(int argc, char** argv) {
    // The QApplication is made here, before the test object, so every slot uses the same
    // application.
    QApplication app(argc, argv);
    WindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window.moc"
