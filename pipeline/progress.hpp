// How a run of work reports and ends: the port its progress goes to, its end
// state and result, and the counters and lines the progress shows. Shared by
// the imports, the outputs and the recorder.
#pragma once

#include <string>

namespace lumivex::pipeline {

// Where a worker reports; the window forwards to its progress dialog, the
// command line draws a bar. Called from the worker thread.
class ProgressPort {
  public:
    virtual ~ProgressPort() = default;
    // `position` < 0 leaves the bar where it is.
    virtual void report(const std::string& text, int position) = 0;
    virtual void stop_enabled(bool enabled) = 0;
};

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
// "共 %d 张图片，正在处理第 1 张。" shown when a run starts.
std::string starting_text(int total);

// The status bar's progress line: the text, a space and up to about 102 bytes
// of "…" in proportion to k / n. `format` takes (k, n).
std::string status_progress_line(const char* format, int k, int n);

enum class EndState { Finished, Stopped, Failed };

struct BuildResult {
    EndState state = EndState::Failed;
    // Failed: what was shown. Stopped with `partial`: what to tell the user
    // about the part that was kept.
    std::string message;
    bool partial = false;  // stopped, and a playable part kept under the name
};

}  // namespace lumivex::pipeline
