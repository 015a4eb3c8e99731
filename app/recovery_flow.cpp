// The recovery file: the session written within two seconds of a change, and
// at the next start the sessions of instances that ended without their normal
// exit offered back.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>

#include "app/main_window.hpp"
#include "app/qt_ports.hpp"
#include "frames/adding.hpp"
#include "output/project.hpp"
#include "platform/folders.hpp"
#include "platform/recovery.hpp"
#include "platform/work_folder.hpp"
#include "support/atomic_file.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace lumivex::app {

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The pictures an ended instance left in its work folder, by name.
std::vector<std::string> pictures_in(const std::string& folder) {
    std::vector<std::string> out;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return out;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        for (const char* ext : {".png", ".jpg", ".jpeg", ".bmp", ".gif"})
            if (support::ends_with_nocase(n, ext)) {
                out.push_back(support::join_path(folder, n));
                break;
            }
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

void MainWindow::write_recovery() {
    if (recovery_file_.empty() || exiting_) return;
    if (list_.generation() == recovery_generation_ && !panels_touched_ &&
        ++recovery_quiet_ticks_ < 10)
        return;
    recovery_quiet_ticks_ = 0;
    recovery_generation_ = list_.generation();
    panels_touched_ = false;
    if (list_.empty()) {
        // Nothing to lose: no question at the next start.
        if (!recovery_written_.empty()) ::unlink(recovery_file_.c_str());
        recovery_written_.clear();
        return;
    }
    output::Project project;
    project.frames = output::project_frames(list_);
    project.panel = panel_choices();
    project.panel.dither_index = alpha_dither_index_;
    std::string error;
    const std::optional<std::string> text = output::project_text(recovery_file_, project, &error);
    if (!text || *text == recovery_written_) return;
    std::string reason;
    const bool ok = platform::make_recovery_folder() &&
                    support::write_atomically(recovery_file_, *text, &reason);
    if (!ok) {
        // A full disk costs the editing nothing: the last good file stays,
        // and the log says so once.
        if (!recovery_failing_)
            log_.log_text("无法写入恢复文件 " + recovery_file_ +
                          (reason.empty() ? std::string() : "：" + reason));
        recovery_failing_ = true;
        recovery_generation_ = ~uint64_t{0};  // tried again at the next tick
        return;
    }
    if (recovery_failing_) log_.log_text("恢复文件已重新写入。");
    recovery_failing_ = false;
    recovery_written_ = *text;
}

void MainWindow::offer_recoveries(std::function<void()> then) {
    // Without a work subfolder of its own this instance neither writes nor
    // takes a recovery.
    if (platform::instance_folder().empty()) {
        if (then) then();
        return;
    }
    auto left = std::make_shared<std::vector<platform::LeftRecovery>>(
        platform::take_left_recoveries(support::parent_of(platform::instance_folder())));
    recover_next(left, 0, std::move(then));
}

void MainWindow::recover_next(std::shared_ptr<std::vector<platform::LeftRecovery>> left, size_t k,
                              std::function<void()> then) {
    if (k >= left->size()) {
        left->clear();  // lets go of the ended folders' locks
        if (then) then();
        return;
    }
    platform::LeftRecovery& r = (*left)[k];
    auto next = [this, left, k, then] { recover_next(left, k + 1, then); };
    const support::PromptAnswer answer =
        support::prompter().show(owner_of(this), "上次的编辑没有正常结束，是否恢复？", "提示",
                                 support::PromptIcon::Question, support::PromptButtons::YesNo);
    if (answer != support::PromptAnswer::Yes) {
        r.discard();
        next();
        return;
    }
    const std::string own = platform::instance_folder();
    output::Project project;
    std::string error;
    if (!output::load_project(r.file(), &project, &error)) {
        // Never trusted blindly: kept aside, and what it left offered.
        const std::string aside = r.set_aside();
        const std::vector<std::string> found = pictures_in(r.folder());
        std::string text =
            "恢复文件无法读取" + (aside.empty() ? std::string("。") : "，已另存为：" + aside);
        if (found.empty()) {
            support::prompt(text, "提示", support::PromptIcon::Warning, owner_of(this));
            r.discard();
            next();
            return;
        }
        text += "\n\n是否导入上次留下的 " + std::to_string(found.size()) + " 张图片？";
        const support::PromptAnswer take =
            support::prompter().show(owner_of(this), text, "提示", support::PromptIcon::Question,
                                     support::PromptButtons::YesNo);
        std::vector<std::string> moved;
        if (take == support::PromptAnswer::Yes)
            for (const std::string& p : found)
                if (std::string to = platform::move_into_folder(p, own); !to.empty())
                    moved.push_back(to);
        r.discard();
        if (moved.empty()) {
            next();
            return;
        }
        add_files(moved, nullptr, next);
        return;
    }
    // Frames that lived only in the ended instance's folder move to ours.
    int missing = 0;
    const std::string from = r.folder() + "/";
    for (output::ProjectFrame& f : project.frames) {
        if (f.path.compare(0, from.size(), from) == 0 && exists(f.path)) {
            const std::string to = platform::move_into_folder(f.path, own);
            if (!to.empty()) f.path = to;
        }
        if (!exists(f.path)) ++missing;
    }
    if (missing > 0) {
        const std::string aside = r.set_aside();
        support::prompt("恢复文件中有 " + std::to_string(missing) +
                            " 帧的图片已不存在，其余的已恢复" +
                            (aside.empty() ? std::string("。") : "；恢复文件另存为：" + aside),
                        "提示", support::PromptIcon::Warning, owner_of(this));
    }
    r.discard();
    open_loaded_project(std::move(project), next);
}

}  // namespace lumivex::app
