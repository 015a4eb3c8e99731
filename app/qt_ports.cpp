/*
 * Implements the window's ports to the core with Qt widgets. QtPrompter::show maps the core's icon
 * and button kinds to a modal QMessageBox and maps the click back to an answer. Once
 * suppress_prompts has set a process-wide flag, show answers at once without a box. queued_post
 * hands functions to the application object's event loop. DialogFileChooser converts FileFilter
 * lists to Qt filter strings, starts in the remembered folder and writes it back, and passes
 * chosen paths through checked_choice. save_file also appends the first filter's extension and
 * asks about replacing a file itself, reopening the dialog when refused.
 */
#include "app/qt_ports.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <atomic>
#include <filesystem>

#include "support/files.hpp"
#include "support/problems.hpp"
#include "support/text.hpp"

namespace lumivex::app {

namespace {
// Atomic, so setting and reading it from different threads is defined behaviour. Nothing here
// clears it once set.
std::atomic<bool> g_suppressed{false};
}

// Runs are the stretches between whitespace characters. Runs longer than 60 characters get U+200B
// after each '/' and after every 40 characters since the last insert; shorter runs and the
// whitespace are copied unchanged. A 90-character run with no '/' gets breaks after characters 40
// and 80.
QString wrappable(const QString& text) {
    // A label breaks lines at spaces only: a long path would make the box
    // wider than the screen. Long runs without a space get a zero-width
    // space after each '/' (and every 40 characters without one).
    constexpr int kLongRun = 60;
    QString out;
    out.reserve(text.size() + text.size() / 8);
    int run_start = 0;
    // Running to i == text.size() flushes the last run, which no whitespace ends. The bound check
    // before appending text[i] keeps that final pass from reading past the end.
    for (int i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !text[i].isSpace()) continue;
        const QString run = text.mid(run_start, i - run_start);
        if (run.size() <= kLongRun) {
            out += run;
        } else {
            int since_break = 0;
            for (const QChar c : run) {
                out += c;
                ++since_break;
                if (c == '/' || since_break >= 40) {
                    out += QChar(0x200B);
                    since_break = 0;
                }
            }
        }
        if (i < text.size()) out += text[i];
        run_start = i + 1;
    }
    return out;
}

void suppress_prompts() {
    g_suppressed = true;
}

QWidget* widget_of(support::PromptOwner owner) {
    // Undoes owner_of's cast, dropping const because QMessageBox takes a non-const parent. A null
    // owner gives a null parent.
    return const_cast<QWidget*>(static_cast<const QWidget*>(owner));
}

// While suppressed, YesNo and YesNoCopy return No, OkCancel returns Cancel and every other kind
// returns Ok, without building a box.
support::PromptAnswer QtPrompter::show(support::PromptOwner owner, std::string_view text,
                                       std::string_view caption, support::PromptIcon icon,
                                       support::PromptButtons buttons) {
    using support::PromptAnswer;
    using support::PromptButtons;
    using support::PromptIcon;
    // Nothing new is started on the way out: questions are declined.
    if (g_suppressed)
        return buttons == PromptButtons::YesNo || buttons == PromptButtons::YesNoCopy
                   ? PromptAnswer::No
               : buttons == PromptButtons::OkCancel ? PromptAnswer::Cancel
                                                    : PromptAnswer::Ok;
    QMessageBox::Icon qicon = QMessageBox::NoIcon;
    switch (icon) {
        case PromptIcon::Information:
            qicon = QMessageBox::Information;
            break;
        case PromptIcon::Warning:
            qicon = QMessageBox::Warning;
            break;
        case PromptIcon::Error:
            qicon = QMessageBox::Critical;
            break;
        case PromptIcon::Question:
            qicon = QMessageBox::Question;
            break;
        case PromptIcon::None:
            break;
    }
    // An Ok button alone is the default. OkCancel replaces it, and both question kinds replace it
    // with Yes and No; YesNoCopy gets its extra button below.
    QMessageBox::StandardButtons qbuttons = QMessageBox::Ok;
    if (buttons == PromptButtons::OkCancel) qbuttons = QMessageBox::Ok | QMessageBox::Cancel;
    const bool question = buttons == PromptButtons::YesNo || buttons == PromptButtons::YesNoCopy;
    if (question) qbuttons = QMessageBox::Yes | QMessageBox::No;
    // The string_views are converted using their sizes because they need not be null-terminated.
    // The text passes through wrappable so that long paths break.
    QMessageBox box(qicon, QString::fromUtf8(caption.data(), static_cast<int>(caption.size())),
                    wrappable(QString::fromUtf8(text.data(), static_cast<int>(text.size()))),
                    qbuttons, widget_of(owner));
    box.setObjectName("prompt_box");
    QPushButton* copy = nullptr;
    if (buttons == PromptButtons::YesNoCopy) {
        copy = box.addButton("复制到剪贴板(&C)", QMessageBox::ActionRole);
        copy->setObjectName("prompt_copy");
    }
    // exec blocks until closed. The added ActionRole button does not map to a standard button, so
    // clickedButton is checked before the return code.
    const int answer = box.exec();
    if (copy && box.clickedButton() == copy) return PromptAnswer::Copy;
    switch (answer) {
        case QMessageBox::Cancel:
            return PromptAnswer::Cancel;
        case QMessageBox::Yes:
            return PromptAnswer::Yes;
        case QMessageBox::No:
            return PromptAnswer::No;
        default:
            // Closed with Escape or the close box: the cancelling answer.
            if (question && answer != QMessageBox::Yes) return PromptAnswer::No;
            if (buttons == PromptButtons::OkCancel && answer != QMessageBox::Ok)
                return PromptAnswer::Cancel;
            return PromptAnswer::Ok;
    }
}

// The function runs later, on qApp's thread, when its event loop handles the queued call, not
// inside invokeMethod.
support::OwnerThread::Post queued_post() {
    return [](std::function<void()> f) {
        QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection);
    };
}

// The GIF's dialog offers the other animations made from the same frames.
const std::vector<FileFilter> kGifSaveFilters = {
    {"gif动态图 (*.gif)", "*.gif"}, {"WebP动画 (*.webp)", "*.webp"}, {"APNG动画 (*.png)", "*.png"}};
// The 1-based index of the chosen filter is what make_output stores as mp4_save_quality: picking
// the third filter stores 3.
const std::vector<FileFilter> kMp4SaveFilters = {{"视频 - 高质量\u3000 (*.mp4)", "*.mp4"},
                                                 {"视频 - 较高质量 (*.mp4)", "*.mp4"},
                                                 {"视频 - 中等质量 (*.mp4)", "*.mp4"},
                                                 {"视频 - 低质量\u3000 (*.mp4)", "*.mp4"}};

// "JPG图片 (*.JPG)" with "*.jpg;*.jpeg" becomes "JPG图片 (*.jpg *.jpeg)": the text from the first '('
// on is dropped, trailing space is trimmed, and each ';' becomes a space.
QString qt_filter(const FileFilter& f) {
    std::string description = f.description;
    const size_t open = description.find('(');
    if (open != std::string::npos) description.erase(open);
    support::trim_right(description);
    std::string patterns = f.patterns;
    for (char& c : patterns)
        if (c == ';') c = ' ';
    return qs(description + " (" + patterns + ")");
}

namespace {

QStringList filter_list(const std::vector<FileFilter>& filters) {
    QStringList list;
    for (const FileFilter& f : filters) list << qt_filter(f);
    return list;
}

// ".gif" for a filter of the one pattern "*.gif"; empty otherwise.
std::string saved_extension(const FileFilter& f) {
    // "*.gif" passes: it has 3 or more characters, begins with "*.", and has no ';', '*' or space
    // after its first character. The result drops the '*'. "*.jpg;*.jpeg" yields empty.
    const std::string& p = f.patterns;
    if (p.size() < 3 || p.compare(0, 2, "*.") != 0 ||
        p.find_first_of(";* ", 1) != std::string::npos)
        return std::string();
    return p.substr(1);
}

// "/home/a/x.gif" gives "/home/a", "/x.gif" gives "/", and a path with no '/' gives empty, which
// leaves the next dialog's start folder unset.
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Only the first refusal is shown. If three files are given and the second is refused, several
// keeps only the first, while one-file mode keeps none.
std::vector<std::string> checked_choice(QWidget* owner, std::vector<std::string> files,
                                        bool several) {
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string message = support::chosen_path_message(files[i]);
        if (message.empty()) continue;
        support::prompt(message, "提示", support::PromptIcon::Error, owner_of(owner));
        files.resize(several ? i : 0);
        break;
    }
    return files;
}

std::vector<std::string> DialogFileChooser::open_files(QWidget* owner, const std::string& title,
                                                       const std::vector<FileFilter>& filters,
                                                       std::string* folder, bool several) {
    QFileDialog dialog(owner, qs(title));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!filters.empty()) dialog.setNameFilters(filter_list(filters));
    if (folder && !folder->empty()) dialog.setDirectory(qs(*folder));
    // Cancelling returns empty without touching folder, which a caller cannot tell apart from a
    // refusal.
    if (dialog.exec() != QDialog::Accepted) return {};
    std::vector<std::string> files;
    for (const QString& f : dialog.selectedFiles()) files.push_back(ss(f));
    files = checked_choice(owner, std::move(files), several);
    // The remembered folder follows the first chosen file.
    if (!files.empty() && folder) *folder = folder_of(files.front());
    return files;
}

std::string DialogFileChooser::save_file(QWidget* owner, const std::string& title,
                                         const std::vector<FileFilter>& filters,
                                         std::string* folder, const std::string& file_name,
                                         int* filter_index) {
    QFileDialog dialog(owner, qs(title));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList list =
        filters.empty() ? QStringList{QStringLiteral("所有文件 (*)")} : filter_list(filters);
    dialog.setNameFilters(list);
    // filter_index is 1-based: 3 selects list[2]. 0, a null pointer or an out-of-range value
    // leaves the dialog's default filter.
    if (filter_index && *filter_index >= 1 && *filter_index <= list.size())
        dialog.selectNameFilter(list[*filter_index - 1]);
    if (folder && !folder->empty()) dialog.setDirectory(qs(*folder));
    if (!file_name.empty()) dialog.selectFile(qs(file_name));
    // Taken from filters[0] only, whichever filter is selected; all four MP4 filters give ".mp4".
    const std::string extension = filters.empty() ? std::string() : saved_extension(filters[0]);
    // The question is asked here, once, about the name the file will get (the
    // dialog would ask about the name as typed, before the extension).
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // Repeats the same dialog object until a name is accepted or the dialog is cancelled.
    for (;;) {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        std::string chosen = ss(dialog.selectedFiles().front());
        // Compared case-insensitively, so "clip.MP4" stays as typed while "clip" becomes
        // "clip.mp4".
        if (!extension.empty() && !support::ends_with_nocase(chosen, extension))
            chosen += extension;
        const support::ReplaceCase c = support::replace_case(chosen);
        bool again = false;
        // A file with another owner or one that is not regular cannot be replaced: a warning is
        // shown and the dialog reopens. Any other existing file asks Yes/No, and every answer but
        // Yes reopens. Absent goes straight on.
        if (c == support::ReplaceCase::OtherOwner || c == support::ReplaceCase::NotRegular) {
            support::prompt(support::replace_text(c, chosen), "确认另存为",
                            support::PromptIcon::Warning, owner_of(owner));
            again = true;
        } else if (c != support::ReplaceCase::Absent) {
            again = support::prompter().show(owner_of(owner), support::replace_text(c, chosen),
                                             "确认另存为", support::PromptIcon::Warning,
                                             support::PromptButtons::YesNo) !=
                    support::PromptAnswer::Yes;
        }
        if (again) {
            // Reopens with the completed file name, extension included, preselected.
            dialog.selectFile(qs(chosen.substr(chosen.rfind('/') + 1)));
            continue;
        }
        // The completed name goes through the length check; a refusal returns empty instead of
        // reopening.
        std::vector<std::string> files = checked_choice(owner, {chosen}, false);
        if (files.empty()) return {};
        if (folder) *folder = folder_of(files.front());
        if (filter_index)
            *filter_index = static_cast<int>(list.indexOf(dialog.selectedNameFilter())) + 1;
        return files.front();
    }
}

}  // namespace lumivex::app
