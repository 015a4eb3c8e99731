// Undo and redo in the window, and the "编辑帧" operations: each edit is one
// step of the history, and a step back or forth shows the list and the
// panels' settings it gave.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "app/dialogs/crop_dialog.hpp"
#include "app/dialogs/number_question.hpp"
#include "app/frame_view.hpp"
#include "app/main_window.hpp"
#include "app/qt_ports.hpp"
#include "frames/frame_ops.hpp"
#include "output/compose.hpp"
#include "output/crop.hpp"
#include "output/job.hpp"

namespace lumivex::app {

namespace {

// A frame's settings as the worker composes them: the list itself stays on
// the window's thread.
frames::FrameItem copy_of(const frames::FrameItem& from) {
    // Only the listed fields are carried over, and the text settings are assigned as a value
    // through the item's text pointer.
    frames::FrameItem to;
    to.path = from.path;
    to.delay = from.delay;
    to.delay_label = from.delay_label;
    to.file_name = from.file_name;
    *to.text = *from.text;
    to.is_transition = from.is_transition;
    return to;
}

}  // namespace

// begin and end bracket the edit, so every list change it makes becomes one history step under the
// given name.
void MainWindow::edit_step(const char* name, const std::function<void()>& edit, const char* key) {
    history_->begin(name, key);
    edit();
    history_->end();
}

void MainWindow::undo_step() {
    // Never into running work: what an import or a build reads stays.
    if (worker_running() || !history_->can_undo()) return;
    history_->undo();
    history_moved();
}

void MainWindow::redo_step() {
    if (worker_running() || !history_->can_redo()) return;
    history_->redo();
    history_moved();
}

void MainWindow::history_moved() {
    list_changed();
    // When the list becomes empty, the view's model is also reloaded directly, on top of
    // list_changed().
    if (list_.empty()) view_->frame_model()->reload();
}

MainWindow::IconState MainWindow::icon_state() const {
    return IconState{icon_.enabled->isChecked(), icon_.path->text(),
                     icon_.position->currentIndex()};
}

void MainWindow::show_icon_state(const IconState& s) {
    icon_.enabled->setChecked(s.checked);
    set_panel_controls_enabled(icon_.group, icon_.enabled, s.checked);
    icon_.path->setText(s.path);
    icon_.position->setCurrentIndex(s.position);
    icon_shown_ = s;
}

void MainWindow::icon_changed() {
    // icon_shown_ holds the last state recorded or shown, so a signal that changed nothing adds no
    // step; selecting the same position again returns here.
    const IconState before = icon_shown_;
    const IconState after = icon_state();
    if (after == before) return;
    icon_shown_ = after;
    // The step's callback shows the earlier state on undo and the new one on redo. Both states are
    // captured by value.
    history_->add_setting(
        [this, before, after](bool back) { show_icon_state(back ? before : after); },
        frames::step_names::kIcon);
    refresh_selection_display();
}

void MainWindow::show_text_check(bool checked) {
    text_.enabled->setChecked(checked);
    set_panel_controls_enabled(text_.group, text_.enabled, checked);
    view_->frame_model()->set_text_checked(checked);
    update_sample();
}

void MainWindow::reverse_or_yoyo(bool yoyo) {
    const std::vector<int> targets = frames::operation_targets(list_);
    // The targets are computed once, outside the lambda, and the reversal or yoyo then runs as one
    // history step.
    edit_step(yoyo ? frames::step_names::kYoyo : frames::step_names::kReverse, [&] {
        if (yoyo)
            frames::yoyo_frames(list_, targets);
        else
            frames::reverse_frames(list_, targets);
    });
    list_changed();
}

void MainWindow::change_speed() {
    const std::optional<double> factor =
        ask_number(this, {"speed_dialog", "调整速度",
                          QString("速度倍数（%1 到 %2，2 表示快一倍）:")
                              .arg(frames::kMinSpeed)
                              .arg(frames::kMaxSpeed),
                          frames::kMinSpeed, frames::kMaxSpeed, 2, 2});
    if (!factor) return;
    const std::vector<int> targets = frames::operation_targets(list_);
    edit_step(frames::step_names::kSpeed, [&] { frames::change_speed(list_, targets, *factor); });
    list_changed();
}

void MainWindow::drop_duplicates() {
    const std::optional<double> percent = ask_number(
        this, {"duplicates_dialog", "删除重复帧",
               "相邻的画面相同的帧合为一帧，延迟相加。\n允许不同的像素比例（%，0 表示完全相同）:",
               0, 50, 0, 1});
    if (!percent) return;
    const double tolerance = *percent / 100.0;

    output::OutputSettings settings;
    auto icon = std::make_shared<image::IconOverlay>();
    // When the settings cannot be prepared, the operation ends before any worker starts.
    if (!output::prepare_output_settings(panel_choices(), list_, &settings, icon.get())) return;
    const std::vector<int> targets = frames::operation_targets(list_);
    auto items = std::make_shared<std::vector<frames::FrameItem>>();
    // Only the targeted items are copied, in target order, so items[k] matches targets[k].
    for (int i : targets) items->push_back(copy_of(*list_.item(i)));
    // For each target, the first frame of the run it joins (itself when it
    // starts one): found on the runner, merged here.
    auto run_first = std::make_shared<std::vector<int>>();
    start_list_worker(
        [settings, icon, items, targets, run_first, tolerance, fonts = &fonts_](
            const frames::AddContext& ctx, frames::FramePort&, const std::atomic<int>* stop) {
            const output::ComposeContext compose{settings, *fonts, *icon};
            std::string first_pixels;
            // Each pass sets firsts[k] to either the previous entry's run start or targets[k]
            // itself.
            std::vector<int> firsts(targets.size(), -1);
            for (size_t k = 0; k < targets.size(); ++k) {
                if (stop && stop->load() != 0) return;
                if (ctx.status)
                    ctx.status("比较画面: " + std::to_string(k + 1) + " / " +
                               std::to_string(targets.size()));
                std::string pixels =
                    output::composed_pixels((*items)[k], output::ComposeMode::Gif, compose);
                // A frame joins the current run only when it directly follows the previous target
                // in the list and its composed pixels differ from the run's first frame by at most
                // the tolerance. With targets 3, 4 and 6, frame 6 can never join the run of 4.
                const bool joins = k > 0 && targets[k] == targets[k - 1] + 1 && !pixels.empty() &&
                                   !first_pixels.empty() &&
                                   frames::differing_share(first_pixels, pixels, 8) <= tolerance;
                if (joins) {
                    firsts[k] = firsts[k - 1];
                } else {
                    // A new run keeps this frame's pixels as the comparison base, so drift is
                    // measured against the run's first frame, not its neighbour.
                    firsts[k] = targets[k];
                    first_pixels = std::move(pixels);
                }
            }
            *run_first = std::move(firsts);
        },
        [this, targets, run_first] {
            // A stop returns before run_first is filled, so the sizes differ and the list is left
            // untouched.
            if (run_first->size() != targets.size()) return;  // stopped
            std::unordered_map<int, int> first_of;
            for (size_t k = 0; k < targets.size(); ++k) first_of[targets[k]] = (*run_first)[k];
            const int gone = frames::merge_repeated_frames(
                list_, targets, [&](int a, int b) { return first_of[b] == a; });
            log_.log_text(gone > 0 ? "删除了 " + std::to_string(gone) + " 个重复帧。"
                                   : "没有找到重复帧。");
        },
        true, frames::step_names::kDropDuplicates);
}

void MainWindow::set_crop(const output::Crop& crop, bool as_step) {
    const output::Crop before = crop_;
    crop_ = crop;
    panels_touched_ = true;
    // Without as_step the crop changes quietly, with no history step and no display refresh.
    if (!as_step) return;
    history_->add_setting(
        [this, before, crop](bool back) {
            crop_ = back ? before : crop;
            panels_touched_ = true;
        },
        frames::step_names::kCrop);
    refresh_selection_display();
}

void MainWindow::choose_crop() {
    if (list_.empty()) return;
    // The whole first frame, as the output composes it before the crop (an
    // earlier crop may no longer fit the size chosen since).
    output::PanelChoices panel = panel_choices();
    panel.crop = output::Crop{};
    output::OutputSettings settings;
    image::IconOverlay icon;
    if (!output::prepare_output_settings(panel, list_, &settings, &icon)) return;
    // The first frame is composed on the window's thread, with busy() around it.
    busy(true);
    const std::string first = output::composed_pixels(
        *list_.item(0), output::ComposeMode::Gif, output::ComposeContext{settings, fonts_, icon});
    busy(false);
    if (first.empty()) return;
    CropDialog dialog(this, first, settings.width, settings.height, crop_);
    if (dialog.exec() != QDialog::Accepted) return;
    // Choosing the same crop again adds no history step.
    if (dialog.chosen() == crop_) return;
    set_crop(dialog.chosen(), true);
    log_.log_text(crop_.set() ? "输出时裁剪为 " + output::crop_text(crop_)
                              : std::string("输出时不再裁剪。"));
}

}  // namespace lumivex::app
