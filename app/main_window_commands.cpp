// The window's commands: the table from command to handler, the delay menus,
// the frame list's edits, the text and icon panels, the settings drop-down.
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "app/background_job.hpp"
#include "app/close_watch.hpp"
#include "app/dialogs/delay_dialog.hpp"
#include "app/dialogs/log_window.hpp"
#include "app/dialogs/margins_dialog.hpp"
#include "app/dialogs/number_question.hpp"
#include "app/dialogs/progress_dialog.hpp"
#include "app/dialogs/size_dialog.hpp"
#include "app/dialogs/video_dialog.hpp"
#include "app/frame_view.hpp"
#include "app/main_window.hpp"
#include "app/qt_ports.hpp"
#include "frames/transitions.hpp"
#include "frames/window_rules.hpp"
#include "import/gif_import.hpp"
#include "net/service.hpp"
#include "output/preview.hpp"
#include "output/project.hpp"
#include "platform/browser.hpp"
#include "platform/folders.hpp"
#include "platform/service_margins.hpp"
#include "platform/work_folder.hpp"
#include "preview/preview_window.hpp"
#include "recorder/recorder_window.hpp"
#include "support/atomic_file.hpp"
#include "support/files.hpp"
#include "support/product.hpp"
#include "support/text.hpp"
#include "support/threads.hpp"

namespace lumivex::app {

namespace {

// Filters for the icon chooser. The JPG entry's pattern covers both the .jpg and .jpeg extensions.
const std::vector<FileFilter> kIconFilters = {{"PNG图片 (*.PNG)", "*.png"},
                                              {"JPG图片 (*.JPG)", "*.jpg;*.jpeg"}};

// Unpacks a color held as 0x00BBGGRR: the low byte is red, the next is green and the third is
// blue. For example, 0x0000ff gives QColor(255, 0, 0), which is red. The top byte is ignored.
QColor bgr_color(uint32_t bgr) {
    return QColor(static_cast<int>(bgr & 0xff), static_cast<int>((bgr >> 8) & 0xff),
                  static_cast<int>((bgr >> 16) & 0xff));
}

// The site the About box shows. It is the configured service address, or the default address when
// the setting is "off", so the box never shows the word "off".
std::string about_site(const platform::Settings& s) {
    return s.service_url == "off" ? platform::kDefaultServiceUrl : s.service_url;
}

// The desktop entry the launcher command writes.
std::string launcher_text(const std::string& program, const std::string& folder) {
    // The plain and the zh_CN names get the same title. "%F" is the desktop-entry field code for a
    // list of local files, so files dropped on the launcher arrive as command-line arguments.
    support::DesktopEntry e;
    e.name = e.name_zh_cn = "制作gif动态图";
    e.comment = "Lumivexgif动态图制作工具";
    e.program = program;
    e.arguments = "%F";
    e.folder = folder;
    e.icon = "lumivexgif";
    e.categories = "Graphics;";
    e.mime_types = "image/gif;image/png;image/jpeg;image/bmp;";
    return support::desktop_entry_text(e);
}

}  // namespace

// Fills commands_ in two passes. First it sets each command's run handler: the fixed map, then the
// numbered families built in loops. Then it sets the enabled rules. A command given no rule keeps
// an empty `enabled`: run_command lets it through and apply_command_states leaves its entries
// alone. The clear first means a rebuild keeps no stale handler.
void MainWindow::build_command_table() {
    namespace names = frames::step_names;
    // An empty selection does nothing, so no empty history step is recorded. list_changed comes
    // after the step so the rows, badges and status show the removal.
    auto remove_selected = [this] {
        if (list_.selected_count() == 0) return;
        edit_step(names::kRemoveSelected, [this] { list_.remove_selected(); });
        list_changed();
    };
    // `even` picks both the step's name and which half of the frames goes. RemoveEvenFrames passes
    // true and RemoveOddFrames passes false.
    auto remove_every_other = [this](bool even) {
        edit_step(even ? names::kRemoveEven : names::kRemoveOdd,
                  [this, even] { list_.remove_every_other(even); });
        list_changed();
    };
    // `moved` is set inside the edit and read after edit_step returns, which relies on the edit
    // having run within that call. The view is refreshed only when the list reports that something
    // moved.
    auto move = [this](bool left) {
        bool moved = false;
        edit_step(left ? names::kMoveLeft : names::kMoveRight,
                  [&] { moved = left ? list_.move_left() : list_.move_right(); });
        if (moved) list_changed();
    };
    // An information box titled "提示" owned by this window, shared by the help commands below.
    auto tell = [this](const char* text) {
        support::prompt(text, "提示", support::PromptIcon::Information, owner_of(this));
    };
    // Several commands share one handler (AddImages and MenuAddImages, RemoveImages and
    // RemoveSelected, MakeGifButton and MakeGif). Toolbar and menu entries therefore do the same
    // thing and differ only in the enabled rule each gets further down.
    const std::unordered_map<Command, std::function<void()>> handlers = {
        {Command::AddImages, [this] { choose_images(false); }},
        {Command::MenuAddImages, [this] { choose_images(false); }},
        {Command::InsertImages, [this] { choose_images(true); }},
        {Command::RemoveImages, remove_selected},
        {Command::RemoveSelected, remove_selected},
        {Command::RemoveAll,
         [this] {
             // Guarding on an empty list keeps "remove all" from recording a step that changes
             // nothing.
             if (list_.empty()) return;
             edit_step(names::kRemoveAll, [this] { list_.remove_all(); });
             list_changed();
         }},
        {Command::MoveLeft, [move] { move(true); }},
        {Command::MoveRight, [move] { move(false); }},
        {Command::MakeGifButton, [this] { make_output(output::OutputKind::Gif); }},
        {Command::MakeGif, [this] { make_output(output::OutputKind::Gif); }},
        {Command::MakeVideo, [this] { make_output(output::OutputKind::Mp4); }},
        {Command::ImportFile, [this] { choose_import(); }},
        {Command::Preview, [this] { start_preview(); }},
        {Command::RecordScreen, [this] { open_recorder(); }},
        {Command::CreateLauncher, [this] { create_launcher(); }},
        {Command::Website,
         [this] {
             // Unlike About, this has no fallback: with the service set to "off" the command does
             // nothing.
             if (env_.settings.service_url != "off")
                 platform::open_in_browser(env_.settings.service_url);
         }},
        {Command::About,
         [this] {
             support::prompt(
                 std::string(kProductTitle) + " V" + kVersionText +
                     "\n\n\n制作由最多1000张图片组成的gif动态图，支持mp4视频与gif动态图相互"
                     "转换。\n\n屏幕录制工具：可对屏幕进行最多60秒的画面录制。\n\n\n官网：" +
                     about_site(env_.settings),
                 "关于", support::PromptIcon::Information, owner_of(this));
         }},
        {Command::Guide, [this] { open_site_page("help.html"); }},
        {Command::RemoveOddFrames, [remove_every_other] { remove_every_other(false); }},
        {Command::RemoveEvenFrames, [remove_every_other] { remove_every_other(true); }},
        {Command::RemoveTransitions,
         [this] {
             // There is no check of its own here. run_command only lets it through while
             // menu.remove_transitions holds.
             edit_step(names::kRemoveTransitions, [this] { list_.remove_transitions(); });
             list_changed();
         }},
        {Command::Undo, [this] { undo_step(); }},
        {Command::Redo, [this] { redo_step(); }},
        {Command::Reverse, [this] { reverse_or_yoyo(false); }},
        {Command::Yoyo, [this] { reverse_or_yoyo(true); }},
        {Command::ChangeSpeed, [this] { change_speed(); }},
        {Command::DropDuplicates, [this] { drop_duplicates(); }},
        {Command::Crop, [this] { choose_crop(); }},
        {Command::CopyLastOutput, [this] { copy_last_output(); }},
        {Command::ColorsHelp,
         [tell] {
             tell(
                 "颜色 - 多：画质好，生成的文件大，例如：512色。\n\n颜色 - "
                 "少：画质差，生成的文件小，例如：2色。\n\n\n颜色 - "
                 "默认：画质最好，生成的文件最大。");
         }},
        {Command::UniformityHelp,
         [tell] {
             tell(
                 "提示：[色彩均匀]选项仅在动态图色彩较丰富的情况下使用。\n\n\n当生成的gif动态图"
                 "明显失真时，可通过[色彩均匀]选项，优化图片的画质。\n\n\n色彩均匀度 - "
                 "高：画质好，生成的文件大，例如：100%\n\n色彩均匀度 - "
                 "低：画质差，生成的文件小，例如： 10%\n\n\n画质优先，推荐选项：60% - "
                 "100%\n\n压缩优先，推荐选项：10% -  40%");
         }},
        {Command::TrayShow, [this] { restore_from_tray(); }},
        {Command::TrayQuit, [this] { exit_program(); }},
        {Command::SaveProject, [this] { save_project(); }},
        {Command::OpenProject, [this] { choose_project(); }},
    };
    // Clearing first matters when the table is rebuilt: the rules below are set again, and no
    // command keeps a handler it no longer has.
    commands_.clear();
    for (const auto& [c, run] : handlers) commands_[c].run = run;
    // The nine transition commands are consecutive ids starting at AddTransitions1. Entry n - 1
    // passes n, so the third entry (n = 3) runs insert_transitions(3).
    for (int n = 1; n <= 9; ++n)
        commands_[nth(Command::AddTransitions1, n - 1)].run = [this, n] { insert_transitions(n); };
    // Five position commands start at TextTopLeft. Index p sets every frame's position to p in one
    // step. The panel's position box follows only when something is selected, since the panel
    // shows the selection. Rows are repainted so their display picks up the change.
    for (int p = 0; p < 5; ++p)
        commands_[nth(Command::TextTopLeft, p)].run = [this, p] {
            edit_step(frames::step_names::kTextPosition, [this, p] { list_.set_position_all(p); });
            if (list_.selected_count() > 0) text_.position->setCurrentIndex(p);
            view_->frame_model()->repaint_rows();
        };
    // Every id from SettingsFirst through SettingsLast, inclusive, forwards its own id. The cast
    // relies on those ids being consecutive Command values.
    for (int i = id(Command::SettingsFirst); i <= id(Command::SettingsLast); ++i)
        commands_[static_cast<Command>(i)].run = [this, i] { settings_command(i); };

    // When each may run.
    using Rule = std::function<bool(const CommandStates&)>;
    // Gives the same predicate to each listed command. A later rule for the same command replaces
    // the earlier one.
    const auto rule = [this](std::initializer_list<Command> cs, const Rule& r) {
        for (Command c : cs) commands_[c].enabled = r;
    };
    // Preview and both kinds of output are allowed exactly when the status says output is
    // possible.
    rule({Command::Preview, Command::MakeGif, Command::MakeVideo, Command::MakeGifButton},
         [](const CommandStates& s) { return s.status.output_enabled; });
    rule({Command::RemoveImages}, [](const CommandStates& s) { return s.status.remove_enabled; });
    rule({Command::MoveLeft}, [](const CommandStates& s) { return s.status.move_left_enabled; });
    rule({Command::MoveRight}, [](const CommandStates& s) { return s.status.move_right_enabled; });
    rule({Command::InsertImages}, [](const CommandStates& s) { return s.menu.insert_images; });
    rule({Command::RemoveSelected}, [](const CommandStates& s) { return s.menu.remove_selected; });
    rule({Command::RemoveAll}, [](const CommandStates& s) { return s.menu.remove_all; });
    rule({Command::RemoveTransitions},
         [](const CommandStates& s) { return s.menu.remove_transitions; });
    rule({Command::RemoveOddFrames, Command::RemoveEvenFrames},
         [](const CommandStates& s) { return s.menu.remove_odd_even; });
    // Saving a project needs at least one frame.
    rule({Command::SaveProject}, [](const CommandStates& s) { return s.has_frames; });
    rule({Command::CopyLastOutput}, [](const CommandStates& s) { return s.has_output; });
    rule({Command::Undo}, [](const CommandStates& s) { return s.can_undo; });
    rule({Command::Redo}, [](const CommandStates& s) { return s.can_redo; });
    rule({Command::Reverse, Command::ChangeSpeed, Command::DropDuplicates, Command::Crop},
         [](const CommandStates& s) { return s.has_frames; });
    // Back and forth needs a frame between the first and the last.
    rule({Command::Yoyo}, [](const CommandStates& s) { return s.operation_frames >= 3; });
    // All nine transition counts share one menu flag, and so do all five text positions.
    for (int n = 0; n < 9; ++n)
        rule({nth(Command::AddTransitions1, n)},
             [](const CommandStates& s) { return s.menu.add_transitions; });
    for (int p = 0; p < 5; ++p)
        rule({nth(Command::TextTopLeft, p)},
             [](const CommandStates& s) { return s.menu.arrangement; });
}

// Built fresh at each call from the list, the text panel's checkbox, the history and the last
// output. The status and menu parts both depend on whether text is checked.
MainWindow::CommandStates MainWindow::command_states() const {
    const bool text_checked = text_.enabled->isChecked();
    CommandStates s;
    s.status = frames::refresh_status(list_, text_checked);
    s.menu = frames::context_menu_state(list_, text_checked);
    s.has_frames = !list_.empty();
    // Never into running work.
    s.can_undo = history_->can_undo() && !worker_running();
    s.can_redo = history_->can_redo() && !worker_running();
    // The file is checked on disk each time. If the output file was deleted, the copy command
    // greys out even though the path is still remembered.
    s.has_output = !last_output_path_.empty() && support::file_exists(last_output_path_);
    const int selected = list_.selected_count();
    // This is the selection when there is one, else the whole list. With 2 of 10 frames selected
    // it is 2, so Yoyo (which needs 3) is greyed. With none selected it is 10.
    s.operation_frames = selected > 0 ? selected : list_.size();
    return s;
}

// Only commands with a rule are touched. Each rule sets both the toolbar action and the
// context-menu action of the same id. The output panel's "make GIF" button is not an action, so it
// is set directly from the same status flag.
void MainWindow::apply_command_states(const CommandStates& s) {
    for (const auto& [c, entry] : commands_) {
        if (!entry.enabled) continue;
        const bool on = entry.enabled(s);
        if (QAction* a = action(c)) a->setEnabled(on);
        if (QAction* a = context_.actions.value(id(c))) a->setEnabled(on);
    }
    output_.make_gif->setEnabled(s.status.output_enabled);
}

// The order is: refuse during work, look the command up, then evaluate the rule again on fresh
// states. A key press or a button whose greying is out of date still cannot run a disallowed
// command. Unknown commands and commands without a handler are ignored without a message.
void MainWindow::run_command(Command c) {
    // Nothing changes what running work reads.
    if (worker_running()) return;
    const auto it = commands_.find(c);
    if (it == commands_.end() || !it->second.run) return;
    if (it->second.enabled && !it->second.enabled(command_states())) return;
    it->second.run();
}

// Refused during work, as run_command is. "Other" asks for a number of seconds and sets it rather
// than adding it. Any other id is mapped by frames::delay_command; an id it does not know gives no
// value and nothing happens.
void MainWindow::run_delay_command(int id, frames::DelayScope scope) {
    if (worker_running()) return;
    if (id == app::id(Command::DelayOther)) {
        double seconds = 0;
        if (delay_dialog_->ask(&seconds)) set_delay_in_scope(false, seconds, scope);
        return;
    }
    if (const std::optional<frames::DelayCommand> d = frames::delay_command(id))
        set_delay_in_scope(d->add, d->value, scope);
}

// `add` chooses between adding to and replacing the delay of the frames in `scope`. Afterwards the
// rows are repainted and the third status field shows the new total length, since delays change
// it.
void MainWindow::set_delay_in_scope(bool add, double value, frames::DelayScope scope) {
    edit_step(frames::step_names::kDelay, [&] {
        if (add)
            list_.add_delay(value, scope);
        else
            list_.set_delay(value, scope);
    });
    view_->frame_model()->repaint_rows();
    status_[2]->setText(qs(frames::length_text(list_)));
}

// The menu's top entry shows the clicked row's delay label. A row with no entry opens nothing.
void MainWindow::show_label_menu(int row, QPoint global) {
    const frames::FrameEntry* e = view_->frame_model()->entry(row);
    if (!e) return;
    label_menu_.current->setText(qs(e->item->delay_label));
    label_menu_.menu->popup(global);
}

// The plan is made here, on this thread, from the current list. No plan means nothing to insert,
// and no worker starts. `made` is shared by the worker, which fills it, and by the ending
// callback, which commits it to the list on this thread. When the result is empty, the list is
// left unchanged. The window is locked while the worker runs, and the insertion becomes one named
// step.
void MainWindow::insert_transitions(int n) {
    frames::AddContext ctx = add_context();
    std::optional<frames::TransitionPlan> plan =
        frames::plan_transitions(list_, ctx, n, env_.settings.bg_color);
    if (!plan) return;
    // Made on the runner (progress, Escape); put into the list here, whole.
    auto made = std::make_shared<std::optional<frames::TransitionRuns>>();
    start_list_worker(
        [plan = std::move(*plan), made](const frames::AddContext& c, frames::FramePort&,
                                        const std::atomic<int>* stop) mutable {
            *made = frames::make_transitions(c, std::move(plan), stop);
        },
        [this, made] {
            if (*made) frames::commit_transitions(list_, std::move(**made));
        },
        true, frames::step_names::kAddTransitions);
}

// With no fonts in the font box, the checkbox is reset and the user is offered the font download
// page. It returns before any step is made.
void MainWindow::text_check_changed() {
    if (text_.font->count() == 0) {
        text_.enabled->setChecked(false);
        const support::PromptAnswer a = support::prompter().show(
            owner_of(this),
            "在您的电脑中没有找到必需的 [黑体] 和 [楷体] "
            "字体，目前无法在gif动态图中添加文字。\n\n是否要下载该字体？",
            "注意", support::PromptIcon::Question, support::PromptButtons::YesNo);
        if (a == support::PromptAnswer::Yes) open_site_page("font.asp");
        return;
    }
    // A disabled checkbox counts as unchecked even if it shows a tick.
    const bool checked = text_.enabled->isEnabled() && text_.enabled->isChecked();
    // A setting entry joins the step only when there are frames. Its callback shows `checked` when
    // the history moves forward (back = false) and the opposite when it moves back.
    edit_step(frames::step_names::kTextOn, [&] {
        list_.set_text_enabled_all(checked);
        if (!list_.empty())
            history_->add_setting([this, checked](bool back) { show_text_check(back != checked); },
                                  frames::step_names::kTextOn);
    });
    show_text_check(checked);
    refresh_selection_display();
}

void MainWindow::update_sample() {
    QLabel* sample = text_.sample;
    QPalette p = sample->palette();
    // Unchecked: a white background with the palette's disabled text color, so the sample looks
    // inactive.
    if (!text_.enabled->isChecked()) {
        p.setColor(QPalette::Window, Qt::white);
        p.setColor(QPalette::WindowText, palette().color(QPalette::Disabled, QPalette::WindowText));
    } else {
        // The index is clamped because currentIndex() is -1 when the box has no current entry.
        const int i = std::max(0, text_.color->currentIndex());
        const frames::ColorEntry& c = frames::kColorTable[i];
        const QColor fg = bgr_color(c.color);
        QColor bg = bgr_color(c.outline_color);
        // When the text and outline colors are the same, an outline-colored background would hide
        // the text, so the button face is used instead. A white entry on a face lighter than 0.8
        // gets mid-grey.
        if (c.color == c.outline_color) {
            // White text on a light button face (Qt's is #efefef, not Windows'
            // #f0f0f0) would not show: decided by the face's lightness.
            const QColor face = palette().color(QPalette::Button);
            const bool white_on_white = c.color == 0xffffff && face.lightnessF() > 0.8;
            bg = white_on_white ? QColor(0x80, 0x80, 0x80) : face;
        }
        p.setColor(QPalette::Window, bg);
        p.setColor(QPalette::WindowText, fg);
    }
    sample->setPalette(p);
    QFont f = sample->font();
    const QString name = text_.font->currentText();
    // One label in the font box is looked up under a different family name.
    f.setFamily(name == "阿里普惠体" ? QString("阿里巴巴普惠体") : name);
    f.setWeight(QFont::Normal);
    sample->setFont(f);
}

// The custom entry opens the size dialog, prepared from the list. On accept, choose_custom gives
// the entry to select, and the box is refilled only when the number of entries changed. On cancel,
// the box goes back to the remembered entry so it does not stay on "custom". Any other index is
// simply selected.
void MainWindow::output_size_chosen(int index) {
    if (index == sizes_.custom_index()) {
        size_dialog_->prepare(list_);
        if (size_dialog_->exec() == QDialog::Accepted) {
            const int entry =
                sizes_.choose_custom(size_dialog_->chosen_width(), size_dialog_->chosen_height());
            const std::vector<std::string> texts = sizes_.combo_texts();
            if (static_cast<int>(texts.size()) != output_.size->count()) {
                output_.size->clear();
                for (const std::string& t : texts) output_.size->addItem(qs(t));
            }
            output_.size->setCurrentIndex(entry);
        } else {
            output_.size->setCurrentIndex(sizes_.remembered());
        }
    } else {
        sizes_.select(index);
    }
    refresh_selection_display();
}

// Only the first chosen file is used. check_icon_choice may give "", in which case the path field
// is emptied, the change is still recorded, and focus goes back to the choose button.
void MainWindow::choose_icon() {
    std::vector<std::string> files = chooser_.open_files(
        this, "选择图片", kIconFilters, &env_.settings.file_dlg_choose_logo, false);
    if (files.empty()) return;
    const std::string path = image::check_icon_choice(files.front(), owner_of(this));
    icon_.path->setText(qs(path));
    icon_changed();
    if (path.empty()) icon_.choose->setFocus();
}

// The steps run in order and stop at the first failure: create the desktop folder, write the entry
// atomically, then make it executable (0755: owner read, write and execute; everyone else read and
// execute). Any failure shows the error box.
void MainWindow::create_launcher() {
    const std::string path = env_.desktop_folder + "/制作gif动态图.desktop";
    const bool ok =
        platform::make_folder(env_.desktop_folder) &&
        support::write_atomically(
            path, launcher_text(platform::program_file(), env_.program_folder), nullptr) &&
        ::chmod(path.c_str(), 0755) == 0;
    if (ok)
        support::prompt("在桌面上成功创建了一个快捷启动方式", "提示",
                        support::PromptIcon::Information, owner_of(this));
    else
        support::prompt("在桌面上创建快捷启动方式失败", "提示", support::PromptIcon::Error,
                        owner_of(this));
}

// An empty address (for example, with the service off) opens nothing.
void MainWindow::open_site_page(const std::string& page) {
    const std::string url = platform::service_page(env_.settings, page);
    if (!url.empty()) platform::open_in_browser(url);
}

// The menu is rebuilt on each call, so its checks show the current settings. Its entries go
// through run_command, which keeps them blocked while work runs.
QMenu* MainWindow::settings_menu() {
    settings_menu_->clear();
    fill_menu(settings_menu_, platform::settings_menu(env_.settings),
              [this](Command c) { run_command(c); });
    // Without a tray there is nothing to hide to.
    if (QAction* tray = find_action(settings_menu_, id(Command::SettingsCloseToTray)))
        tray->setEnabled(tray_available());
    return settings_menu_;
}

// The menu opens below the button's bottom-left corner, or at the cursor when there is no button.
void MainWindow::show_settings_menu() {
    QMenu* menu = settings_menu();
    const QPoint at = settings_button_
                          ? settings_button_->mapToGlobal(QPoint(0, settings_button_->height()))
                          : QCursor::pos();
    menu->popup(at);
}

// The id is applied to the settings and the store first. The window then acts on what the result
// asks for, in a fixed order: dither box state, warning, default delay question, margins dialog,
// size limit question. Cancelling a question leaves that setting as it was. The size limit accepts
// 0 to 4194303 KB, with no decimals.
void MainWindow::settings_command(int id) {
    const platform::SettingsCommand r = platform::apply_settings_command(id, env_.settings, store_);
    if (r.dither_changed) output_.dither->setEnabled(r.dither_enabled);
    if (!r.warning.empty())
        support::prompt(r.warning, "提示", support::PromptIcon::Warning, owner_of(this));
    if (r.ask_default_delay) {
        double seconds = 0;
        if (delay_dialog_->ask(&seconds))
            platform::save_typed_delay(store_, env_.settings, seconds);
    }
    if (r.open_margins) margins_dialog_->open_for_margins();
    if (r.ask_max_size) {
        const std::optional<double> kb = ask_number(
            this, {"max_size_dialog", "gif文件大小上限",
                   "生成的gif动态图不超过（KB，0 = 不限制）：\n超过时依次改用更小文件的编码、更少的"
                   "颜色、更小的尺寸、更少的帧。",
                   0, 4194303, static_cast<double>(env_.settings.gif_max_size_kb), 0});
        if (kb) platform::save_gif_max_size(store_, env_.settings, static_cast<int>(*kb));
    }
}

// With nothing selected, or no row under the click, this acts as "add pictures". Otherwise a
// single selected frame is preferred over the clicked row, and the file is opened with xdg-open
// without waiting for it.
void MainWindow::open_frame_file(int row) {
    if (list_.selected_count() == 0 || row < 0) {
        choose_images(false);
        return;
    }
    const int single = list_.single_selected_frame();
    const frames::FrameItem* item = list_.item(single >= 0 ? single : row);
    if (item) support::spawn_detached({"xdg-open", item->path});
}

// F2 shows or hides the log window.
void MainWindow::toggle_log() {
    log_window_->toggle();
}

}  // namespace lumivex::app
