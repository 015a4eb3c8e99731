// The completion decision after an output and the viewer page that shows a
// finished GIF or MP4 in the browser.
#pragma once

#include <functional>
#include <string>

#include "platform/browser.hpp"
#include "platform/settings.hpp"
#include "support/prompter.hpp"

namespace lumivex::output {

// GIF, WebP and APNG outputs (the animations), as against the MP4.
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
// With `copy`, the question has a third button, "复制到剪贴板", that hands
// the file to `copy` instead.
bool offer_to_show(const std::string& output_path, const platform::Settings& settings,
                   const std::string& page_path, support::PromptOwner owner,
                   const std::function<bool(const std::string&)>& open = open_in_browser,
                   const std::function<void(const std::string&)>& copy = nullptr);

}  // namespace lumivex::output
