/*
 * Builds and runs the program's main window: a fixed-size central widget holding the toolbar, the
 * frame view, the text, icon and output panels, and a three-part status bar. It also creates the
 * dialogs, three background jobs, the undo history and the recovery timer. Toolbar actions, menus
 * and panel signals lead into run_command, edit_step and the history. list_changed and
 * refresh_selection_display then push the list's state back into the model, status texts and
 * controls. A close goes through closeEvent to a question about running work, to hiding in the
 * tray, or to exit_program. Worker status text reaches this thread through add_context's callback.
 */
#include "app/main_window.hpp"

#include <sys/stat.h>
#include <unistd.h>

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
#include "app/dialogs/progress_dialog.hpp"
#include "app/dialogs/size_dialog.hpp"
#include "app/dialogs/video_dialog.hpp"
#include "app/frame_view.hpp"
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
#include "recorder/wayland_recorder.hpp"
#include "support/atomic_file.hpp"
#include "support/files.hpp"
#include "support/product.hpp"
#include "support/text.hpp"
#include "support/threads.hpp"

// The icons are compiled into this library; a static library needs asking.
static void init_app_resources() {
    // Qt requires Q_INIT_RESOURCE to be called outside any namespace, hence this file-scope
    // helper.
    Q_INIT_RESOURCE(app);
}

namespace lumivex::app {

namespace {

// The central widget is fixed to this size, and the window to it plus the status bar's height.
constexpr int kClientWidth = 975;
constexpr int kClientHeight = 445;

// Toolbar buttons that have nothing to explain show no tip at all, rather
// than repeating their text.
class NoToolTip : public QObject {
  public:
    using QObject::QObject;
    // Only tooltip events are swallowed; every other event passes on.
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::ToolTip; }
};

}  // namespace

// Order matters here: the toolbar, view and panels exist before the command table, menus and
// connections that refer to them. history_ is made before list_changed, which fills the model and
// status once everything is in place.
MainWindow::MainWindow(platform::Environment& env, platform::RegistryStore& store,
                       FileChooser& chooser, image::FontTable fonts)
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                               Qt::WindowCloseButtonHint),
      env_(env),
      store_(store),
      chooser_(chooser),
      fonts_(std::move(fonts)),
      owner_(queued_post()) {
    init_app_resources();
    setObjectName("main_window");
    setWindowTitle(QString("%1(V%2)").arg(kProductTitle, kVersionText));
    setWindowIcon(QIcon(":/icons/program.svg"));
    setAcceptDrops(true);
    central_ = new QWidget(this);
    central_->setFixedSize(kClientWidth, kClientHeight);
    // "宋体", or what stands in for it on Linux.
    QFont panel_font;
    // The families are tried in this order.
    panel_font.setFamilies({"宋体", "SimSun", "AR PL UMing CN", "Noto Serif CJK SC"});
    panel_font.setPixelSize(12);
    central_->setFont(panel_font);
    // Dialogs, message boxes, the log and the status bar speak in the same font.
    QApplication::setFont(panel_font);
    setCentralWidget(central_);

    build_toolbar();
    view_ = new FrameView(list_, central_);
    // Placed under the 60 px toolbar, across almost the whole client width.
    view_->setGeometry(1, 62, 972, kScrollBarHeight + 111);
    build_panels();
    QStatusBar* bar = statusBar();
    bar->setSizeGripEnabled(false);
    // Each label's minimum is 8 px below its share, and only the middle label stretches with the
    // bar.
    const int widths[3] = {130, 682, 160};
    for (int i = 0; i < 3; ++i) {
        status_[i] = new QLabel(bar);
        status_[i]->setObjectName(QString("status_%1").arg(i));
        status_[i]->setMinimumWidth(widths[i] - 8);
        bar->addWidget(status_[i], i == 1 ? 1 : 0);
    }
    build_command_table();
    build_menus();
    log_window_ = new LogWindow(this, log_);
    // The watch asks with blocked set, so behind another modal box only a running output is asked
    // about.
    close_watch_ = std::make_unique<CloseWatch>(this, [this] { ask_to_stop_and_exit(true); });
    list_job_ = new BackgroundJob(this);
    preview_job_ = new BackgroundJob(this);
    update_job_ = new BackgroundJob(this);
    // The libraries' own words behind a failure shown in a box: in the log (F2).
    support::set_detail_sink([this](const std::string& text) { log_.log_detail(text); });
    delay_dialog_ = new DelayDialog(this);
    size_dialog_ = new SizeDialog(this);
    margins_dialog_ = new MarginsDialog(this, store_, env_.settings);
    progress_dialog_ = new ProgressDialog(this);
    video_dialog_ = new VideoDialog(this);
    preview_window_ = new preview::PreviewWindow(this);
    // The preview button is usable again once the player's window is closed.
    connect(preview_window_, &preview::PreviewWindow::closed, this,
            [this] { action(Command::Preview)->setEnabled(!list_.empty()); });
    connect_panels();

    setFixedSize(kClientWidth, kClientHeight + bar->sizeHint().height());
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centred on the primary screen's available area; without a primary screen the window
        // stays where it was placed.
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    history_ = std::make_unique<frames::History>(list_);
    // Frames made by this run (imports, transitions, recordings) live here;
    // a step that leaves the history takes its files with it.
    history_->set_own_folder(platform::work_folder());
    icon_shown_ = icon_state();
    // The recovery file sits in this instance's folder; exit_program deletes it on a normal end.
    keep_recovery_in(platform::recovery_file_for(platform::instance_folder()));
    list_changed();
}

// Clearing recovery_written_ and marking the panels touched lets the next tick treat the session
// as changed. The timer and its connections are made only once; later calls change only the file.
// An empty name starts no timer.
void MainWindow::keep_recovery_in(const std::string& file) {
    // The session reaches the recovery file within two seconds of a change.
    recovery_file_ = file;
    recovery_written_.clear();
    panels_touched_ = true;
    if (!recovery_file_.empty() && !recovery_timer_) {
        recovery_timer_ = new QTimer(this);
        // A one-second tick; changes only set flags, and write_recovery runs on the tick.
        recovery_timer_->setInterval(1000);
        connect(recovery_timer_, &QTimer::timeout, this, [this] { write_recovery(); });
        // The panels' settings are part of the session too.
        for (QComboBox* box : {output_.size, output_.loop, output_.colors, output_.uniformity,
                               output_.dither, text_.size, text_.font, text_.color, icon_.position})
            connect(box, &QComboBox::currentIndexChanged, this, [this] { panels_touched_ = true; });
        for (QCheckBox* box : {text_.enabled, icon_.enabled})
            connect(box, &QCheckBox::toggled, this, [this] { panels_touched_ = true; });
        connect(icon_.path, &QLineEdit::textChanged, this, [this] { panels_touched_ = true; });
        recovery_timer_->start();
    }
}

// The detail sink is cleared first, so late library text cannot reach the log being destroyed.
MainWindow::~MainWindow() {
    support::set_detail_sink(nullptr);
    // A window of its own, not a child: hiding this one must not hide it.
    delete recorder_;
    delete wayland_recorder_;
    // Work still running is stopped and waited for while the members it
    // reaches (the frame list, the settings) still exist; its end is not run.
    for (BackgroundJob* job : {list_job_, preview_job_, update_job_}) job->stop_and_wait();
}

// Builds the toolbar from a table in which entries without a command become separators. Each
// action is stored in actions_ under its id and named cmd_<id>, and its button gets fixed width
// limits.
void MainWindow::build_toolbar() {
    toolbar_ = new QToolBar(central_);
    toolbar_->setObjectName("toolbar");
    toolbar_->setGeometry(0, 0, kClientWidth, 60);
    toolbar_->setIconSize(QSize(32, 32));
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    struct Button {
        std::optional<Command> command;  // none: a separator
        const char* icon;
        const char* text;
        bool enabled;
        const char* tip;
    };
    const Button gap = {std::nullopt, nullptr, nullptr, false, nullptr};
    const Button buttons[] = {
        {Command::AddImages, "add_images", "添加图片", true, nullptr},
        {Command::RemoveImages, "remove_images", "移除图片", false, nullptr},
        gap,
        {Command::RecordScreen, "record_screen", "屏幕录制", true, nullptr},
        {Command::ImportFile, "import_file", "导入文件", true, "提取gif或视频文件中的动画帧"},
        gap,
        {Command::MoveLeft, "move_left", "向左移动", false, "快捷键: Ctrl + ←"},
        {Command::MoveRight, "move_right", "向右移动", false, "快捷键: Ctrl + →"},
        gap,
        {Command::Preview, "preview", "动画预览", false, nullptr},
        {Command::MakeGif, "make_gif", "生成动图", false, "快捷键: Ctrl + S"},
        {Command::MakeVideo, "make_video", "生成视频", false, "快捷键: Ctrl + Shift + S"},
        gap,
        {Command::CreateLauncher, "shortcut", "快捷方式", true, "在桌面创建一个快捷启动方式"},
        {Command::Website, "website", "官方网站", true, nullptr},
        {Command::About, "about", "关于软件", true, nullptr},
        {Command::Guide, "guide", "使用指南", true, nullptr},
        gap,
        {Command::Settings, "settings", "软件设置", true, nullptr}};
    for (const Button& b : buttons) {
        if (!b.command) {
            toolbar_->addSeparator();
            continue;
        }
        const Command c = *b.command;
        QAction* a = new QAction(QIcon(QString(":/icons/%1.svg").arg(b.icon)), b.text, this);
        a->setObjectName(QString("cmd_%1").arg(id(c)));
        // Buttons that need frames start disabled; their states come later from the command
        // states.
        a->setEnabled(b.enabled);
        if (b.tip) a->setToolTip(b.tip);
        actions_[id(c)] = a;
        toolbar_->addAction(a);
        auto* button = qobject_cast<QToolButton*>(toolbar_->widgetForAction(a));
        if (button) {
            button->setMinimumWidth(60);
            button->setMaximumWidth(64);
            button->setObjectName(QString("button_%1").arg(id(c)));
            // The filter is a child of the button and goes with it.
            if (!b.tip) button->installEventFilter(new NoToolTip(button));
        }
        // Settings gets no run_command link; it opens its own drop-down under the button kept
        // here.
        if (c == Command::Settings) {
            settings_button_ = button;
            continue;
        }
        connect(a, &QAction::triggered, this, [this, c] { run_command(c); });
    }
    // The settings drop-down opens under its button, rebuilt from the settings.
    connect(action(Command::Settings), &QAction::triggered, this, [this] { show_settings_menu(); });
}

// Fills the font box from the font table and selects the first font. Dither is usable only while
// the background colour setting is "none". The text and icon panels start with their controls
// disabled.
void MainWindow::build_panels() {
    text_ = make_text_panel(central_);
    icon_ = make_icon_panel(central_);
    output_ = make_output_panel(central_, sizes_.combo_texts());
    for (const std::string& name : fonts_.names()) text_.font->addItem(qs(name));
    if (text_.font->count() > 0) text_.font->setCurrentIndex(0);
    output_.dither->setEnabled(env_.settings.bg_color == "none");
    set_panel_controls_enabled(text_.group, text_.enabled, false);
    set_panel_controls_enabled(icon_.group, icon_.enabled, false);
    update_sample();
}

void MainWindow::build_menus() {
    // Both menus send commands to run_command and delay choices to run_delay_command.
    const CommandFn command = [this](Command c) { run_command(c); };
    const DelayFn delay = [this](int id, frames::DelayScope scope) {
        run_delay_command(id, scope);
    };
    context_ = make_context_menu(this, command, delay);
    label_menu_ = make_label_menu(this, delay);
    settings_menu_ = new QMenu(this);
    settings_menu_->setObjectName("settings_menu");
}

void MainWindow::connect_panels() {
    connect(view_, &FrameView::selection_changed_by_user, this,
            [this] { refresh_selection_display(); });
    connect(view_, &FrameView::context_menu_at, this, [this](QPoint global) {
        update_context_menu();
        context_.menu->popup(global);
    });
    connect(view_, &FrameView::label_clicked, this,
            [this](int row, QPoint global) { show_label_menu(row, global); });
    connect(view_, &FrameView::double_clicked_at, this, [this](int row) { open_frame_file(row); });

    connect(text_.enabled, &QCheckBox::clicked, this, [this] { text_check_changed(); });
    connect(text_.position, qOverload<int>(&QComboBox::activated), this, [this](int i) {
        // The position changes the selected frames as one undo step; a repaint follows because the
        // badge moves.
        edit_step(frames::step_names::kTextPosition, [&] { list_.set_position_selected(i); });
        view_->frame_model()->repaint_rows();
    });
    connect(text_.font, qOverload<int>(&QComboBox::activated), this, [this](int) {
        // The font goes to every frame. When it really changed, the step also records the combo
        // box's before and after values. Example: the frames had A and the user picks B, so undo
        // sets the box back to A and redraws the sample.
        const QString after = text_.font->currentText();
        // The box shows what the frames have: the first one's font before.
        const QString before = list_.empty() ? after : qs(list_.item(0)->text->font_name);
        edit_step(frames::step_names::kFont, [&] {
            list_.set_font_all(ss(after));
            if (!list_.empty() && before != after)
                history_->add_setting(
                    [this, before, after](bool back) {
                        text_.font->setCurrentText(back ? before : after);
                        update_sample();
                    },
                    frames::step_names::kFont);
        });
        update_sample();
    });
    connect(text_.color, qOverload<int>(&QComboBox::activated), this, [this](int i) {
        int before = i;
        if (!list_.empty()) {
            const frames::FrameText& t = *list_.item(0)->text;
            // Looks for the first frame's colour and outline in the 12-entry table, where the last
            // match wins. If none matches, before stays i and no setting is recorded.
            for (int k = 0; k < 12; ++k)
                if (frames::kColorTable[k].color == t.color &&
                    frames::kColorTable[k].outline_color == t.outline_color)
                    before = k;
        }
        edit_step(frames::step_names::kColor, [&] {
            list_.set_color_all(i);
            if (!list_.empty() && before != i)
                history_->add_setting(
                    [this, before, i](bool back) {
                        text_.color->setCurrentIndex(back ? before : i);
                        update_sample();
                    },
                    frames::step_names::kColor);
        });
        update_sample();
    });
    connect(text_.text, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Typing counts only when the text checkbox is enabled and checked and some frame is
        // selected. programmatic_text_ marks text set by refresh_selection_display.
        if (programmatic_text_ || !text_.enabled->isEnabled() || !text_.enabled->isChecked())
            return;
        if (list_.selected_count() == 0) return;
        // Typing is one step until a pause.
        edit_step(
            frames::step_names::kText, [&] { list_.set_text_selected(ss(text)); }, "text");
        view_->frame_model()->repaint_rows();
    });
    connect(icon_.enabled, &QCheckBox::clicked, this, [this](bool checked) {
        // The checkbox's state enables or disables the rest of the icon panel before the change is
        // applied.
        set_panel_controls_enabled(icon_.group, icon_.enabled, checked);
        icon_changed();
    });
    connect(icon_.position, qOverload<int>(&QComboBox::activated), this,
            [this](int) { icon_changed(); });
    connect(icon_.choose, &QPushButton::clicked, this, [this] { choose_icon(); });
    connect(icon_.help, &QPushButton::clicked, this, [this] {
        support::prompt(
            "PNG、JPG格式的图片都可以做图标。\n\n建议：使用 [透明背景的PNG图片] "
            "做图标，效果最好。\n\n注意：图标的尺寸不能大于gif动态图的尺寸。",
            "关于图标", support::PromptIcon::Information, owner_of(this));
    });
    connect(output_.size, qOverload<int>(&QComboBox::activated), this,
            [this](int i) { output_size_chosen(i); });
    connect(output_.colors_help, &QPushButton::clicked, this,
            [this] { run_command(Command::ColorsHelp); });
    connect(output_.uniformity_help, &QPushButton::clicked, this,
            [this] { run_command(Command::UniformityHelp); });
    connect(output_.dither, qOverload<int>(&QComboBox::activated), this,
            [this](int i) { alpha_dither_index_ = i; });
    connect(output_.make_gif, &QPushButton::clicked, this,
            [this] { run_command(Command::MakeGifButton); });
}

// Takes a snapshot of the text panel for new frames. A colour box with no current item (-1) is
// read as index 0.
frames::AddContext MainWindow::add_context() {
    frames::TextDefaults text;
    text.text_checked = text_.enabled->isChecked();
    text.color_index = std::max(0, text_.color->currentIndex());
    text.font_name = ss(text_.font->currentText());
    frames::AddContext ctx{log_, text, platform::site_host(env_.settings.service_url),
                           owner_of(this), nullptr};
    // Workers report here too: the text is set on this thread.
    QPointer<QLabel> field(status_[1]);
    // The line is copied into the lambda. With AutoConnection the call runs at once on the label's
    // thread and is queued when it comes from a worker.
    ctx.status = [field](const std::string& s) {
        const QString line = qs(s);
        QMetaObject::invokeMethod(
            field,
            [field, line] {
                field->setText(line);
                // Long work on this thread (transitions) shows its progress too.
                field->repaint();
            },
            Qt::AutoConnection);
    };
    return ctx;
}

frames::ImportRedirects MainWindow::import_redirects() {
    frames::ImportRedirects r;
    // Queued: the import starts once the command that found the file is done.
    r.import_gif = [this](bool insert, int focus, const std::string& path) {
        QMetaObject::invokeMethod(
            this, [this, insert, focus, path] { import_gif(insert, focus, path); },
            Qt::QueuedConnection);
    };
    r.import_video = [this](const std::string& path) {
        QMetaObject::invokeMethod(
            this, [this, path] { import_video(path); }, Qt::QueuedConnection);
    };
    return r;
}

// The badge flag is set before the reload, so the new rows paint their badges correctly from the
// first paint.
void MainWindow::list_changed() {
    view_->frame_model()->set_text_checked(text_.enabled->isChecked());
    view_->frame_model()->reload();
    refresh_selection_display();
}

// Everything shown comes from one StatusView. Text controls follow text_controls_enabled only
// while text is checked. Position and text are updated only when something is selected, so with no
// selection they keep what was last shown.
void MainWindow::refresh_selection_display() {
    const bool text_checked = text_.enabled->isChecked();
    const CommandStates states = command_states();
    const frames::StatusView& v = states.status;
    apply_command_states(states);
    status_[0]->setText(qs(v.count_text));
    status_[1]->setText(qs(v.selection_text));
    status_[2]->setText(qs(v.length_text));
    view_->set_hint_visible(v.show_empty_hint);
    if (text_checked) {
        text_.position->setEnabled(v.text_controls_enabled);
        text_.text->setEnabled(v.text_controls_enabled);
    }
    if (v.any_selected) {
        text_.position->setCurrentIndex(v.position_shown);
        // The flag stays set across setText, which the textEdited handler checks before writing
        // into the list.
        programmatic_text_ = true;
        text_.text->setText(qs(v.text_shown));
        programmatic_text_ = false;
    }
    if (!v.font_shown.empty()) {
        const int i = text_.font->findText(qs(v.font_shown));
        // A font the box does not contain leaves the box as it is.
        if (i >= 0) text_.font->setCurrentIndex(i);
    }
    if (!v.log_entry.empty()) log_.log_text(v.log_entry);
}

void MainWindow::update_context_menu() {
    const CommandStates states = command_states();
    apply_command_states(states);
    // The submenus: their entries are commands, the menus themselves not.
    const frames::ContextMenuState& s = states.menu;
    context_.selected_delay->menuAction()->setEnabled(s.selected_delay);
    context_.all_delay->menuAction()->setEnabled(s.all_delay);
    context_.transition_delay->menuAction()->setEnabled(s.transition_delay);
    context_.non_transition_delay->menuAction()->setEnabled(s.non_transition_delay);
    context_.transitions->menuAction()->setEnabled(s.add_transitions);
    // Frame editing is not offered while a worker runs.
    context_.edit_frames->menuAction()->setEnabled(states.has_frames && !worker_running());
    // "撤销 移除全部": the step each would take.
    auto name_step = [this](Command c, const char* verb, const std::string& step, const char* key) {
        QAction* a = context_.actions.value(id(c));
        if (!a) return;
        // Example: undo_name "移除全部" gives "撤销 移除全部\tCtrl+Z"; an empty name gives "撤销\tCtrl+Z".
        a->setText(step.empty() ? QString("%1\t%2").arg(verb, key)
                                : QString("%1 %2\t%3").arg(verb, qs(step), key));
    };
    name_step(Command::Undo, "撤销", history_->undo_name(), "Ctrl+Z");
    name_step(Command::Redo, "重做", history_->redo_name(), "Ctrl+Shift+Z");
}

// The list is changed first, then the view copies it, then the status follows.
void MainWindow::select_all_frames() {
    list_.select_all();
    view_->show_list_selection();
    refresh_selection_display();
}

void MainWindow::lock_window(bool locked) {
    // The contents, not the window: it still takes Escape (which stops the
    // work) and F2 while the user cannot change what the work reads.
    if (central_->isEnabled() != locked) return;
    central_->setEnabled(!locked);
    if (!locked) view_->setFocus();
}

// Qt stacks override cursors, so each busy(true) must be matched by one busy(false).
void MainWindow::busy(bool on) {
    if (on) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

bool MainWindow::tray_available() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

// The tray icon and its menu are built on the first hide and reused after it. A plain activation
// (Trigger) restores the window.
void MainWindow::hide_to_tray() {
    if (!tray_) {
        tray_menu_ = new QMenu(this);
        tray_menu_->setObjectName("tray_menu");
        fill_menu(tray_menu_, {}, nullptr);
        QAction* show_action = tray_menu_->addAction("显示主窗口");
        show_action->setObjectName("cmd_36202");
        tray_menu_->addSeparator();
        QAction* quit_action = tray_menu_->addAction("退出");
        quit_action->setObjectName("cmd_36203");
        connect(show_action, &QAction::triggered, this, [this] { run_command(Command::TrayShow); });
        connect(quit_action, &QAction::triggered, this, [this] { run_command(Command::TrayQuit); });
        tray_ = new QSystemTrayIcon(QIcon(":/icons/program.svg"), this);
        tray_->setObjectName("tray");
        tray_->setToolTip(kProductTitle);
        tray_->setContextMenu(tray_menu_);
        connect(tray_, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger) restore_from_tray();
                });
    }
    hide();
    tray_->show();
}

void MainWindow::restore_from_tray() {
    if (tray_) tray_->hide();
    showNormal();
    raise();
    activateWindow();
}

// Returns false only when work runs and stop_work is false; calls after exiting_ is set return
// true at once. On a stopped worker the exit is only marked pending through exit_when_idle_.
// Otherwise the window hides, settings are saved, the instance folder is emptied, the recovery
// file is removed, and the exit is queued so the current handler can finish.
bool MainWindow::exit_program(bool stop_work) {
    if (exiting_) return true;
    if (worker_running()) {
        if (!stop_work) return false;
        // The worker may be waiting for this thread: it is stopped, and the
        // exit goes on once it has ended.
        suppress_prompts();
        cancel_running_work();
        // 2: abandoned, so no part of an output is kept behind the user's back.
        if (running_output_) running_output_->request_stop(2);
        video_dialog_->stop();
        exit_when_idle_ = true;
        return true;
    }
    exiting_ = true;
    hide();
    if (tray_) tray_->hide();
    log_window_->hide();
    platform::save_at_exit(store_, env_.settings);
    platform::empty_instance_folder();
    // Nothing to recover after a normal end.
    if (!recovery_file_.empty()) ::unlink(recovery_file_.c_str());
    // exit, not quit: quit asks every window to close first, and may be refused.
    QMetaObject::invokeMethod(
        this, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    return true;
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // When the window becomes active with its contents enabled, focus goes to the view so window
    // keys act on the frames.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && central_->isEnabled())
        view_->setFocus(Qt::ActiveWindowFocusReason);
}

void MainWindow::ask_to_stop_and_exit(bool blocked) {
    // Behind another modal box only an output's progress window is asked
    // about; that box is answered first otherwise.
    if (exiting_ || exit_when_idle_ || asking_to_exit_ || !worker_running()) return;
    if (blocked && !running_output_) return;
    asking_to_exit_ = true;
    const support::PromptAnswer answer = support::prompter().show(
        owner_of(this), running_output_ ? "正在生成，是否停止并退出?" : "正在处理，是否停止并退出?",
        "提示", support::PromptIcon::Question, support::PromptButtons::YesNo);
    asking_to_exit_ = false;
    if (answer == support::PromptAnswer::Yes) exit_program(true);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Always ignored: the window never closes by itself, and it ends through exit_program or hides
    // in the tray.
    event->ignore();
    // A disabled window can still be asked to close: work in progress keeps it.
    if (!isEnabled()) return;
    if (worker_running()) {
        ask_to_stop_and_exit(false);
        return;
    }
    // With the close-button setting at 1 and a tray present, closing hides to the tray.
    if (env_.settings.click_close_button_status == 1 && tray_available()) {
        hide_to_tray();
        return;
    }
    exit_program();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Only URL drags are taken, and none while work runs.
    if (event->mimeData()->hasUrls() && !worker_running()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    std::vector<std::string> files;
    // Non-local URLs are dropped without notice.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) files.push_back(ss(url.toLocalFile()));
    event->acceptProposedAction();
    // The window is brought to the front before the dropped files are added.
    raise();
    activateWindow();
    add_dropped(files);
}

}  // namespace lumivex::app
