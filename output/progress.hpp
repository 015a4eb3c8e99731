// Progress reports of the output workers, the completion decision and the
// viewer page that shows a finished GIF or MP4 in the browser.
#pragma once

#include <functional>
#include <string>

#include "platform/browser.hpp"
#include "platform/settings.hpp"
#include "support/prompter.hpp"

namespace lumivex::output {

// Where a worker reports; the window forwards to its progress dialog, the
// command line draws a bar. Called from the worker thread.
class ProgressPort {
  public:
    virtual ~ProgressPort() = default;
    // `position` < 0 leaves the bar where it is.
    virtual void report(const std::string& text, int position) = 0;
    virtual void stop_enabled(bool enabled) = 0;
};

enum class EndState { Finished, Stopped, Failed };

// "label: k / n" with k padded to the width of n ("%d", "%2d", "%3d").
std::string counter_text(const std::string& label, int k, int n);

struct Report {
    std::string text;
    int position;
};
// The editor's outputs count pictures ("加载图片", "处理图片"); a recording
// counts frames ("加载帧", "处理帧").
inline const char* const kLoadingLabel = "加载图片";
inline const char* const kProcessingLabel = "处理图片";
Report loading_report(int k, int n, const char* label = kLoadingLabel);  // bar (k - 1) / 2
Report processing_report(int k, int n);                                  // bar n / 2 + (k - 1) / 2
Report processing_at_report(int k, int n, const char* label = kProcessingLabel);  // bar k
inline const char* const kOptimisingText = "优化图片...";
inline const char* const kWritingText = "正在生成gif动态图...";
// "共 %d 张图片，正在处理第 1 张。" shown when a run starts.
std::string starting_text(int total);

// The status bar's progress line: the text, a space and up to about 102 bytes
// of "…" in proportion to k / n. `format` takes (k, n).
std::string status_progress_line(const char* format, int k, int n);

// A finished output: GIF when the name ends with ".gif", else video.
bool is_gif_output(const std::string& path);
// Whether to ask "...是否查看？" after a successful output.
bool completion_prompt_wanted(const std::string& path, const platform::Settings& settings);
std::string completion_question(const std::string& path);

// file:// URL of an absolute path, percent-encoded where a URL needs it.
std::string file_url(const std::string& path);
// The viewer pages (UTF-8).
std::string gif_page(const std::string& output_path);
std::string mp4_page(const std::string& output_path);
// Where play.html goes: the program folder when it is the program's own, else
// the work folder.
std::string viewer_page_path(const std::string& program_folder, const std::string& work_folder);
// Writes the page for the output; true on success.
bool write_viewer_page(const std::string& page_path, const std::string& output_path);

// Opens a page or file in the browser.
using platform::open_in_browser;

// After a finished output: when its alert setting is on and the user answers
// Yes, writes the viewer page to `page_path` and opens it; when the page cannot
// be written, opens the file itself; when nothing opens it, says so. True when
// the question was asked.
bool offer_to_show(const std::string& output_path, const platform::Settings& settings,
                   const std::string& page_path, support::PromptOwner owner,
                   const std::function<bool(const std::string&)>& open = open_in_browser);

}  // namespace lumivex::output
