// The window's ports to the core: message boxes for the Prompter, the file
// choosers, and the owner thread that runs a worker's requests on the
// user-interface thread through queued calls.
#pragma once

#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "support/owner_thread.hpp"
#include "support/prompter.hpp"

namespace lumivex::app {

// The owner handle the core passes around for a widget.
inline support::PromptOwner owner_of(const QWidget* w) {
    return static_cast<support::PromptOwner>(w);
}
QWidget* widget_of(support::PromptOwner owner);

inline QString qs(const std::string& s) {
    return QString::fromStdString(s);
}
inline std::string ss(const QString& s) {
    return s.toStdString();
}

// A QMessageBox with the caption, icon and buttons asked for, owned by the
// widget given as owner (none: the box stands alone).
class QtPrompter : public support::Prompter {
  public:
    support::PromptAnswer show(support::PromptOwner owner, std::string_view text,
                               std::string_view caption, support::PromptIcon icon,
                               support::PromptButtons buttons) override;
};

// The text of a message box with break chances in long runs without spaces
// (paths), so the box wraps them instead of growing past the screen.
QString wrappable(const QString& text);

// At the end of the session nobody answers boxes: from then on no box is
// shown, messages are taken as read and questions as declined.
void suppress_prompts();

// Posts work into the event loop of the application's thread.
support::OwnerThread::Post queued_post();

// One entry of a chooser's filter: the description and its patterns
// separated by ';' ("JPG图片 (*.JPG)", "*.jpg;*.jpeg").
struct FileFilter {
    std::string description;
    std::string patterns;
};
// The save dialogs' file types: the GIF's one, and the MP4's four qualities
// (the gap after 高质量 and 低质量 is an ideographic space and a space).
extern const std::vector<FileFilter> kGifSaveFilters;
extern const std::vector<FileFilter> kMp4SaveFilters;

// "JPG图片 (*.jpg *.jpeg)": the description with the patterns Qt matches.
QString qt_filter(const FileFilter& f);

// The file choosers. `folder` is where the chooser starts (when not empty)
// and receives the folder of the chosen file.
class FileChooser {
  public:
    virtual ~FileChooser() = default;
    // Empty when cancelled or refused for its length.
    virtual std::vector<std::string> open_files(QWidget* owner, const std::string& title,
                                                const std::vector<FileFilter>& filters,
                                                std::string* folder, bool several) = 0;
    virtual std::string save_file(QWidget* owner, const std::string& title,
                                  const std::vector<FileFilter>& filters, std::string* folder,
                                  const std::string& file_name, int* filter_index) = 0;
};

// QFileDialog (Qt's own, not the desktop's), with the path-length checks.
class DialogFileChooser : public FileChooser {
  public:
    std::vector<std::string> open_files(QWidget* owner, const std::string& title,
                                        const std::vector<FileFilter>& filters, std::string* folder,
                                        bool several) override;
    std::string save_file(QWidget* owner, const std::string& title,
                          const std::vector<FileFilter>& filters, std::string* folder,
                          const std::string& file_name, int* filter_index) override;
};

// Applies the check to what a chooser returned: the files before the first
// refused one stay (several) or nothing (one); the refusal is shown.
std::vector<std::string> checked_choice(QWidget* owner, std::vector<std::string> files,
                                        bool several);

}  // namespace lumivex::app
