#include "app/main_window.hpp"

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
#include "support/atomic_file.hpp"
#include "support/files.hpp"
#include "support/product.hpp"
#include "support/text.hpp"
#include "support/threads.hpp"

// The icons are compiled into this library; a static library needs asking.
static void init_app_resources() {
    Q_INIT_RESOURCE(app);
}

namespace lumivex::app {

namespace {

constexpr int kClientWidth = 975;
constexpr int kClientHeight = 445;

const std::vector<FileFilter> kImageFilters = {
    {"图片文件(*.JPG;*.GIF;*.PNG;*.BMP;*.TBI)", "*.JPG;*.JPEG;*.GIF;*.PNG;*.BMP;*.TBI"},
    {"JPG图片 (*.JPG)", "*.jpg;*.jpeg"},
    {"GIF图片 (*.GIF)", "*.gif"},
    {"PNG图片 (*.PNG)", "*.PNG"},
    {"BMP图片 (*.BMP)", "*.bmp"},
    {"TBI图片 (*.TBI)", "*.tbi"}};
const std::vector<FileFilter> kIconFilters = {{"PNG图片 (*.PNG)", "*.png"},
                                              {"JPG图片 (*.JPG)", "*.jpg;*.jpeg"}};
const std::vector<FileFilter> kProjectFilters = {{"工程文件 (*.lvproj)", "*.lvproj"}};

// Toolbar buttons that have nothing to explain show no tip at all, rather
// than repeating their text.
class NoToolTip : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::ToolTip; }
};

QColor bgr_color(uint32_t bgr) {
    return QColor(static_cast<int>(bgr & 0xff), static_cast<int>((bgr >> 8) & 0xff),
                  static_cast<int>((bgr >> 16) & 0xff));
}

std::string about_site(const platform::Settings& s) {
    return s.service_url == "off" ? platform::kDefaultServiceUrl : s.service_url;
}

// The desktop entry the launcher command writes.
std::string launcher_text(const std::string& program, const std::string& folder) {
    return "[Desktop Entry]\nType=Application\nName=制作gif动态图\nName[zh_CN]=制作gif动态图\n"
           "Comment=Lumivexgif动态图制作工具\nExec=\"" +
           program + "\" %F\nPath=" + folder +
           "\nIcon=lumivexgif\nTerminal=false\n"
           "Categories=Graphics;\nMimeType=image/gif;image/png;image/jpeg;image/bmp;\n";
}

}  // namespace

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
    panel_font.setFamilies({"宋体", "SimSun", "AR PL UMing CN", "Noto Serif CJK SC"});
    panel_font.setPixelSize(12);
    central_->setFont(panel_font);
    // Dialogs, message boxes, the log and the status bar speak in the same font.
    QApplication::setFont(panel_font);
    setCentralWidget(central_);

    build_toolbar();
    view_ = new FrameView(list_, central_);
    view_->setGeometry(1, 62, 972, kScrollBarHeight + 111);
    build_panels();
    QStatusBar* bar = statusBar();
    bar->setSizeGripEnabled(false);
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
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    list_changed();
}

MainWindow::~MainWindow() {
    support::set_detail_sink(nullptr);
    // A window of its own, not a child: hiding this one must not hide it.
    delete recorder_;
    // Work still running is stopped and waited for while the members it
    // reaches (the frame list, the settings) still exist; its end is not run.
    for (BackgroundJob* job : {list_job_, preview_job_, update_job_}) job->stop_and_wait();
}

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
        a->setEnabled(b.enabled);
        if (b.tip) a->setToolTip(b.tip);
        actions_[id(c)] = a;
        toolbar_->addAction(a);
        auto* button = qobject_cast<QToolButton*>(toolbar_->widgetForAction(a));
        if (button) {
            button->setMinimumWidth(60);
            button->setMaximumWidth(64);
            button->setObjectName(QString("button_%1").arg(id(c)));
            if (!b.tip) button->installEventFilter(new NoToolTip(button));
        }
        if (c == Command::Settings) {
            settings_button_ = button;
            continue;
        }
        connect(a, &QAction::triggered, this, [this, c] { run_command(c); });
    }
    // The settings drop-down opens under its button, rebuilt from the settings.
    connect(action(Command::Settings), &QAction::triggered, this, [this] { show_settings_menu(); });
}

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
        list_.set_position_selected(i);
        view_->frame_model()->repaint_rows();
    });
    connect(text_.font, qOverload<int>(&QComboBox::activated), this, [this](int) {
        list_.set_font_all(ss(text_.font->currentText()));
        update_sample();
    });
    connect(text_.color, qOverload<int>(&QComboBox::activated), this, [this](int i) {
        list_.set_color_all(i);
        update_sample();
    });
    connect(text_.text, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (programmatic_text_ || !text_.enabled->isEnabled() || !text_.enabled->isChecked())
            return;
        if (list_.selected_count() == 0) return;
        list_.set_text_selected(ss(text));
        view_->frame_model()->repaint_rows();
    });
    connect(icon_.enabled, &QCheckBox::clicked, this, [this](bool checked) {
        set_panel_controls_enabled(icon_.group, icon_.enabled, checked);
    });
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

frames::AddContext MainWindow::add_context() {
    frames::TextDefaults text;
    text.text_checked = text_.enabled->isChecked();
    text.color_index = std::max(0, text_.color->currentIndex());
    text.font_name = ss(text_.font->currentText());
    frames::AddContext ctx{
        list_, log_, text, platform::site_host(env_.settings.service_url), owner_of(this), nullptr};
    // Workers report here too: the text is set on this thread.
    QPointer<QLabel> field(status_[1]);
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

void MainWindow::list_changed() {
    view_->frame_model()->set_text_checked(text_.enabled->isChecked());
    view_->frame_model()->reload();
    refresh_selection_display();
}

void MainWindow::refresh_selection_display() {
    const bool text_checked = text_.enabled->isChecked();
    const frames::StatusView v = frames::refresh_status(list_, text_checked);
    status_[0]->setText(qs(v.count_text));
    status_[1]->setText(qs(v.selection_text));
    status_[2]->setText(qs(v.length_text));
    for (Command c : {Command::Preview, Command::MakeGif, Command::MakeVideo})
        action(c)->setEnabled(v.output_enabled);
    output_.make_gif->setEnabled(v.output_enabled);
    action(Command::RemoveImages)->setEnabled(v.remove_enabled);
    action(Command::MoveLeft)->setEnabled(v.move_left_enabled);
    action(Command::MoveRight)->setEnabled(v.move_right_enabled);
    view_->set_hint_visible(v.show_empty_hint);
    if (text_checked) {
        text_.position->setEnabled(v.text_controls_enabled);
        text_.text->setEnabled(v.text_controls_enabled);
    }
    if (v.any_selected) {
        text_.position->setCurrentIndex(v.position_shown);
        programmatic_text_ = true;
        text_.text->setText(qs(v.text_shown));
        programmatic_text_ = false;
    }
    if (!v.font_shown.empty()) {
        const int i = text_.font->findText(qs(v.font_shown));
        if (i >= 0) text_.font->setCurrentIndex(i);
    }
    if (!v.log_entry.empty()) log_.log_text(v.log_entry);
}

void MainWindow::update_context_menu() {
    const frames::ContextMenuState s =
        frames::context_menu_state(list_, text_.enabled->isChecked());
    context_.actions[id(Command::InsertImages)]->setEnabled(s.insert_images);
    context_.actions[id(Command::RemoveSelected)]->setEnabled(s.remove_selected);
    context_.actions[id(Command::RemoveAll)]->setEnabled(s.remove_all);
    context_.selected_delay->menuAction()->setEnabled(s.selected_delay);
    context_.all_delay->menuAction()->setEnabled(s.all_delay);
    context_.transition_delay->menuAction()->setEnabled(s.transition_delay);
    context_.non_transition_delay->menuAction()->setEnabled(s.non_transition_delay);
    context_.transitions->menuAction()->setEnabled(s.add_transitions);
    context_.actions[id(Command::RemoveTransitions)]->setEnabled(s.remove_transitions);
    context_.actions[id(Command::RemoveOddFrames)]->setEnabled(s.remove_odd_even);
    context_.actions[id(Command::RemoveEvenFrames)]->setEnabled(s.remove_odd_even);
    for (int i = id(Command::TextTopLeft); i <= id(Command::TextBottomCentre); ++i)
        context_.actions[i]->setEnabled(s.arrangement);
    context_.actions[id(Command::SaveProject)]->setEnabled(!list_.empty());
}

void MainWindow::build_command_table() {
    auto remove_selected = [this] {
        if (list_.selected_count() == 0) return;
        list_.remove_selected();
        list_changed();
    };
    auto remove_every_other = [this](bool even) {
        list_.remove_every_other(even);
        list_changed();
    };
    auto move = [this](bool left) {
        if (left ? list_.move_left() : list_.move_right()) list_changed();
    };
    auto tell = [this](const char* text) {
        support::prompt(text, "提示", support::PromptIcon::Information, owner_of(this));
    };
    commands_ = {
        {Command::AddImages, [this] { choose_images(false); }},
        {Command::MenuAddImages, [this] { choose_images(false); }},
        {Command::InsertImages, [this] { choose_images(true); }},
        {Command::RemoveImages, remove_selected},
        {Command::RemoveSelected, remove_selected},
        {Command::RemoveAll,
         [this] {
             if (list_.empty()) return;
             list_.remove_all();
             list_changed();
         }},
        {Command::MoveLeft, [move] { move(true); }},
        {Command::MoveRight, [move] { move(false); }},
        {Command::MakeGifButton,
         [this] {
             if (output_.make_gif->isEnabled()) make_output(output::OutputKind::Gif);
         }},
        {Command::MakeGif, [this] { make_output(output::OutputKind::Gif); }},
        {Command::MakeVideo, [this] { make_output(output::OutputKind::Mp4); }},
        {Command::ImportFile, [this] { choose_import(); }},
        {Command::Preview, [this] { start_preview(); }},
        {Command::RecordScreen, [this] { open_recorder(); }},
        {Command::CreateLauncher, [this] { create_launcher(); }},
        {Command::Website,
         [this] {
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
             list_.remove_transitions();
             list_changed();
         }},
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
    for (int n = 1; n <= 9; ++n)
        commands_[nth(Command::AddTransitions1, n - 1)] = [this, n] { insert_transitions(n); };
    for (int p = 0; p < 5; ++p)
        commands_[nth(Command::TextTopLeft, p)] = [this, p] {
            list_.set_position_all(p);
            if (list_.selected_count() > 0) text_.position->setCurrentIndex(p);
            view_->frame_model()->repaint_rows();
        };
    for (int i = id(Command::SettingsFirst); i <= id(Command::SettingsLast); ++i)
        commands_[static_cast<Command>(i)] = [this, i] { settings_command(i); };
}

void MainWindow::run_command(Command c) {
    // Nothing changes what running work reads.
    if (worker_running()) return;
    const auto it = commands_.find(c);
    if (it != commands_.end()) it->second();
}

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

void MainWindow::set_delay_in_scope(bool add, double value, frames::DelayScope scope) {
    if (add)
        list_.add_delay(value, scope);
    else
        list_.set_delay(value, scope);
    view_->frame_model()->repaint_rows();
    status_[2]->setText(qs(frames::length_text(list_)));
}

void MainWindow::show_label_menu(int row, QPoint global) {
    const frames::FrameEntry* e = view_->frame_model()->entry(row);
    if (!e) return;
    label_menu_.current->setText(qs(e->item->delay_label));
    label_menu_.menu->popup(global);
}

void MainWindow::choose_images(bool insert) {
    std::vector<std::string> files = chooser_.open_files(
        this, "选择图片 - 支持多选", kImageFilters, &env_.settings.file_dlg_choose_image, true);
    if (files.empty()) return;
    frames::AddContext ctx = add_context();
    std::optional<frames::AddBatch> batch = frames::plan_chosen_images(
        ctx, files, insert, static_cast<double>(env_.settings.gif_default_frame_delay),
        import_redirects());
    if (!batch) return;
    start_adding(std::move(*batch), [this, insert] {
        if (insert && text_.enabled->isChecked()) list_.set_text_enabled_all(true);
    });
}

void MainWindow::add_dropped(const std::vector<std::string>& files) {
    if (files.empty() || worker_running()) return;
    frames::AddContext ctx = add_context();
    std::optional<frames::AddBatch> batch = frames::plan_dropped_files(
        ctx, files, static_cast<double>(env_.settings.gif_default_frame_delay), import_redirects());
    if (batch) start_adding(std::move(*batch), nullptr);
}

void MainWindow::start_adding(frames::AddBatch batch, std::function<void()> then) {
    start_list_worker(
        [batch = std::move(batch)](const frames::AddContext& ctx, frames::FramePort& port,
                                   const std::atomic<int>* stop) {
            frames::run_add_batch(ctx, batch, port, stop);
        },
        std::move(then));
}

void MainWindow::start_list_worker(ListWork work, std::function<void()> then, bool lock) {
    ++workers_running_;
    busy(true);
    if (lock) lock_window(true);
    after_adding_ = std::move(then);
    // Kept here until the worker has ended.
    worker_ctx_ = std::make_unique<frames::AddContext>(add_context());
    worker_port_ = std::make_unique<frames::ListFramePort>(list_, &owner_);
    list_job_->start([work = std::move(work), ctx = worker_ctx_.get(), port = worker_port_.get()](
                         const std::atomic<int>* stop) { work(*ctx, *port, stop); },
                     [this] { list_worker_ended(); }, owner_of(this));
    start_list_refresh();
}

void MainWindow::start_list_refresh() {
    // The new thumbnails show while the work goes on.
    if (!add_refresh_) {
        add_refresh_ = new QTimer(this);
        add_refresh_->setInterval(150);
        connect(add_refresh_, &QTimer::timeout, this, [this] {
            view_->frame_model()->sync_rows();
            status_[0]->setText(qs(frames::count_text(list_)));
        });
    }
    add_refresh_->start();
}

void MainWindow::list_worker_ended() {
    worker_port_.reset();
    worker_ctx_.reset();
    add_refresh_->stop();
    --workers_running_;
    busy(false);
    lock_window(false);
    if (after_adding_) after_adding_();
    after_adding_ = nullptr;
    list_changed();
    if (exit_when_idle_) exit_program();
}

void MainWindow::choose_import() {
    static const std::vector<FileFilter> filters = {
        {"媒体文件(*.GIF;*.MP4;*.MOV;*.FLV;*.MKV;*.WMV;*.AVI;*.3GP)",
         "*.gif;*.mp4;*.mov;*.flv;*.mkv;*.wmv;*.avi;*.3gp"},
        {"GIF图片 (*.GIF)", "*.gif"},
        {"视频文件 (*.MP4;*.MOV;*.FLV;*.MKV;*.WMV;*.AVI;*.3GP)",
         "*.mp4;*.mov;*.flv;*.mkv;*.wmv;*.avi;*.3gp"}};
    std::vector<std::string> files = chooser_.open_files(
        this, "导入文件", filters, &env_.settings.file_dlg_choose_import_file, false);
    if (files.empty()) return;
    const std::string& path = files.front();
    if (support::ends_with_nocase(path, ".gif"))
        import_gif(false, -1, path);
    else if (frames::has_video_ending(path))
        import_video(path);
    else
        support::prompt(
            "选择的文件类型不符合要求，支持的文件类型有：gif, mp4, mov, flv, mkv, wmv, avi, 3gp",
            "提示", support::PromptIcon::Error, owner_of(this));
}

void MainWindow::import_gif(bool insert, int focus, const std::string& path) {
    if (worker_running()) return;
    imports::GifImportArgs args;
    args.insert_mode = insert;
    // The focused frame is where the frames go, whichever way it was chosen.
    args.insert_index = focus;
    args.path = path;
    start_list_worker(
        [args](const frames::AddContext& ctx, frames::FramePort& port,
               const std::atomic<int>* stop) { imports::gif_import(ctx, port, args, stop); },
        [this, insert] {
            if (insert && text_.enabled->isChecked()) list_.set_text_enabled_all(true);
        },
        true);
}

void MainWindow::import_video(const std::string& path) {
    if (worker_running()) return;
    frames::AddContext ctx = add_context();
    frames::ListFramePort port(list_, &owner_);
    ++workers_running_;
    start_list_refresh();
    video_dialog_->import(path, ctx, port);
    if (add_refresh_) add_refresh_->stop();
    --workers_running_;
    list_changed();
    if (exit_when_idle_) exit_program();
}

void MainWindow::open_arguments(const std::vector<std::string>& files) {
    std::vector<std::string> pictures;
    for (const std::string& f : files) {
        if (support::ends_with_nocase(f, ".lvproj"))
            open_project(f);
        else
            pictures.push_back(f);
    }
    add_dropped(pictures);
}

void MainWindow::insert_transitions(int n) {
    busy(true);
    frames::AddContext ctx = add_context();
    frames::insert_transitions(ctx, n, env_.settings.bg_color);
    busy(false);
    list_changed();
}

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
    const bool checked = text_.enabled->isEnabled() && text_.enabled->isChecked();
    set_panel_controls_enabled(text_.group, text_.enabled, checked);
    list_.set_text_enabled_all(checked);
    view_->frame_model()->set_text_checked(checked);
    update_sample();
    refresh_selection_display();
}

void MainWindow::update_sample() {
    QLabel* sample = text_.sample;
    QPalette p = sample->palette();
    if (!text_.enabled->isChecked()) {
        p.setColor(QPalette::Window, Qt::white);
        p.setColor(QPalette::WindowText, palette().color(QPalette::Disabled, QPalette::WindowText));
    } else {
        const int i = std::max(0, text_.color->currentIndex());
        const frames::ColorEntry& c = frames::kColorTable[i];
        const QColor fg = bgr_color(c.color);
        QColor bg = bgr_color(c.outline_color);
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
    f.setFamily(name == "阿里普惠体" ? QString("阿里巴巴普惠体") : name);
    f.setWeight(QFont::Normal);
    sample->setFont(f);
}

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

void MainWindow::choose_icon() {
    std::vector<std::string> files = chooser_.open_files(
        this, "选择图片", kIconFilters, &env_.settings.file_dlg_choose_logo, false);
    if (files.empty()) return;
    const std::string path = image::check_icon_choice(files.front(), owner_of(this));
    icon_.path->setText(qs(path));
    if (path.empty()) icon_.choose->setFocus();
}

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

void MainWindow::open_site_page(const std::string& page) {
    const std::string url = platform::service_page(env_.settings, page);
    if (!url.empty()) platform::open_in_browser(url);
}

QMenu* MainWindow::settings_menu() {
    settings_menu_->clear();
    fill_menu(settings_menu_, platform::settings_menu(env_.settings),
              [this](Command c) { run_command(c); });
    // Without a tray there is nothing to hide to.
    if (QAction* tray = find_action(settings_menu_, id(Command::SettingsCloseToTray)))
        tray->setEnabled(tray_available());
    return settings_menu_;
}

void MainWindow::show_settings_menu() {
    QMenu* menu = settings_menu();
    const QPoint at = settings_button_
                          ? settings_button_->mapToGlobal(QPoint(0, settings_button_->height()))
                          : QCursor::pos();
    menu->popup(at);
}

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
}

void MainWindow::save_project() {
    if (list_.empty()) return;
    std::string folder = env_.settings.file_dlg_choose_save_gif;
    int filter = 1;
    std::string path =
        chooser_.save_file(this, "保存工程", kProjectFilters, &folder, "动态图.lvproj", &filter);
    if (path.empty()) return;
    if (!support::ends_with_nocase(path, ".lvproj")) path += ".lvproj";
    output::Project project;
    project.frames = output::project_frames(list_);
    project.panel = panel_choices();
    project.panel.dither_index = alpha_dither_index_;
    std::string error;
    busy(true);
    const bool ok = output::save_project(path, project, &error);
    busy(false);
    if (!ok)
        support::prompt("保存工程失败:\n" + error, "错误", support::PromptIcon::Error,
                        owner_of(this));
}

void MainWindow::choose_project() {
    std::string folder = env_.settings.file_dlg_choose_save_gif;
    std::vector<std::string> files =
        chooser_.open_files(this, "打开工程", kProjectFilters, &folder, false);
    if (!files.empty()) open_project(files.front());
}

void MainWindow::open_project(const std::string& path) {
    output::Project project;
    std::string error;
    if (!output::load_project(path, &project, &error)) {
        support::prompt("打开工程失败:\n" + error, "错误", support::PromptIcon::Error,
                        owner_of(this));
        return;
    }
    for (const std::string& note : project.notes) log_.log_text(note);
    busy(true);
    const output::PanelChoices& p = project.panel;
    output_.colors->setCurrentIndex(p.color_index);
    output_.uniformity->setCurrentIndex(p.uniformity_index);
    output_.loop->setCurrentIndex(p.loop_index);
    output_.dither->setCurrentIndex(p.dither_index);
    alpha_dither_index_ = p.dither_index;
    text_.size->setCurrentIndex(std::max(0, text_.size->findText(QString::number(p.font_size))));
    if (!p.size_from_first) {
        output_size_chosen(-1);
        const int entry = sizes_.choose_custom(p.width, p.height);
        output_.size->clear();
        for (const std::string& t : sizes_.combo_texts()) output_.size->addItem(qs(t));
        output_.size->setCurrentIndex(entry);
    }
    icon_.enabled->setChecked(p.icon_checked);
    set_panel_controls_enabled(icon_.group, icon_.enabled, p.icon_checked);
    icon_.path->setText(qs(p.icon_path));
    icon_.position->setCurrentIndex(p.icon_position);
    bool any_text = false;
    for (const output::ProjectFrame& f : project.frames) any_text = any_text || f.text.enabled;
    if (any_text && !text_.enabled->isChecked() && text_.font->count() > 0) {
        text_.enabled->setChecked(true);
        set_panel_controls_enabled(text_.group, text_.enabled, true);
        update_sample();
    }
    frames::AddContext ctx = add_context();
    output::add_project_frames(project, ctx);
    busy(false);
    list_changed();
}

void MainWindow::open_frame_file(int row) {
    if (list_.selected_count() == 0 || row < 0) {
        choose_images(false);
        return;
    }
    const int single = list_.single_selected_frame();
    const frames::FrameItem* item = list_.item(single >= 0 ? single : row);
    if (item) support::spawn_detached({"xdg-open", item->path});
}

void MainWindow::toggle_log() {
    log_window_->toggle();
}

void MainWindow::cancel_running_work() {
    list_job_->request_stop();
    preview_job_->request_stop();
}

void MainWindow::preview_built(const std::shared_ptr<std::optional<output::PreviewFrames>>& frames,
                               int rounds) {
    --workers_running_;
    busy(false);
    lock_window(false);
    refresh_selection_display();
    if (*frames && !exit_when_idle_)
        preview_window_->play(std::move(**frames), rounds);
    else
        action(Command::Preview)->setEnabled(!list_.empty());
    if (exit_when_idle_) exit_program();
}

void MainWindow::start_preview() {
    if (list_.empty() || worker_running() || preview_window_->isVisible()) return;
    output::JobRequest request;
    request.panel = panel_choices();
    request.margins = env_.settings.margins;
    request.owner = owner_of(this);
    std::optional<output::PreparedJob> prepared = output::prepare_job(request, list_);
    if (!prepared) return;
    auto job = std::make_shared<const output::PreparedJob>(std::move(*prepared));
    action(Command::Preview)->setEnabled(false);
    ++workers_running_;
    busy(true);
    lock_window(true);
    const int rounds = output::preview_rounds(job->settings.loop_count);
    QPointer<QLabel> field(status_[1]);
    auto frames = std::make_shared<std::optional<output::PreviewFrames>>();
    preview_job_->start(
        [job, field, frames, fonts = &fonts_](const std::atomic<int>* stop) {
            auto status = [field](const std::string& s) {
                const QString line = qs(s);
                QMetaObject::invokeMethod(
                    field,
                    [field, line] {
                        if (field) field->setText(line);
                    },
                    Qt::QueuedConnection);
            };
            *frames = output::build_preview(*job, *fonts, status, stop);
        },
        [this, frames, rounds] { preview_built(frames, rounds); }, owner_of(this));
}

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

bool MainWindow::exit_program(bool stop_work) {
    if (exiting_) return true;
    if (worker_running()) {
        if (!stop_work) return false;
        // The worker may be waiting for this thread: it is stopped, and the
        // exit goes on once it has ended.
        suppress_prompts();
        cancel_running_work();
        // 2: abandoned, so no part of an output is kept behind the user's back.
        if (running_stop_) *running_stop_ = 2;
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
    // exit, not quit: quit asks every window to close first, and may be refused.
    QMetaObject::invokeMethod(
        this, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    return true;
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && central_->isEnabled())
        view_->setFocus(Qt::ActiveWindowFocusReason);
}

void MainWindow::ask_to_stop_and_exit(bool blocked) {
    // Behind another modal box only an output's progress window is asked
    // about; that box is answered first otherwise.
    if (exiting_ || exit_when_idle_ || asking_to_exit_ || !worker_running()) return;
    if (blocked && !running_stop_) return;
    asking_to_exit_ = true;
    const support::PromptAnswer answer = support::prompter().show(
        owner_of(this), running_stop_ ? "正在生成，是否停止并退出?" : "正在处理，是否停止并退出?",
        "提示", support::PromptIcon::Question, support::PromptButtons::YesNo);
    asking_to_exit_ = false;
    if (answer == support::PromptAnswer::Yes) exit_program(true);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    // A disabled window can still be asked to close: work in progress keeps it.
    if (!isEnabled()) return;
    if (worker_running()) {
        ask_to_stop_and_exit(false);
        return;
    }
    if (env_.settings.click_close_button_status == 1 && tray_available()) {
        hide_to_tray();
        return;
    }
    exit_program();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() && !worker_running()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    std::vector<std::string> files;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) files.push_back(ss(url.toLocalFile()));
    event->acceptProposedAction();
    raise();
    activateWindow();
    add_dropped(files);
}

void MainWindow::start_update_check() {
    const std::string service = env_.settings.service_url;
    if (service == "off") return;
    support::OwnerThread* owner = &owner_;
    platform::Settings* settings = &env_.settings;
    QPointer<MainWindow> self(this);
    net::UpdateActions actions;
    actions.apply = [owner, settings](const net::UpdateReply& reply) {
        if (!reply.has_margins) return;
        platform::TextMargins offered;
        offered.center_bottom = reply.center_bottom;
        offered.left = reply.left;
        offered.right = reply.right;
        offered.top = reply.top;
        offered.bottom = reply.bottom;
        owner->call([&] { platform::take_offered_margins(offered, settings); });
    };
    actions.ask = [owner, self](const std::string& text, support::PromptIcon icon,
                                support::PromptButtons buttons) {
        return owner->call([&] {
            return support::prompter().show(owner_of(self.data()), text, "提示", icon, buttons);
        });
    };
    actions.open_page = [](const std::string& url) { platform::open_in_browser(url); };
    actions.end_program = [self](int) {
        QMetaObject::invokeMethod(
            qApp,
            [self] {
                if (self) self->exit_program(true);
            },
            Qt::QueuedConnection);
    };
    update_job_->start(
        [service, actions](const std::atomic<int>*) { net::check_for_update(service, actions); },
        nullptr, owner_of(this));
}

}  // namespace lumivex::app
