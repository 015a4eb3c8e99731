#include "output/completion.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/folders.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace lumivex::output {

// The suffix test ignores case, so any path ending in .png is treated as an animation here.
bool is_gif_output(const std::string& path) {
    // WebP and APNG are animations made from the GIF's dialog: asked about,
    // and shown, as a GIF is.
    return support::ends_with_nocase(path, ".gif") || support::ends_with_nocase(path, ".webp") ||
           support::ends_with_nocase(path, ".png");
}

bool completion_prompt_wanted(const std::string& path, const platform::Settings& s) {
    // A nonzero setting means the alert is on; every extension other than the three animation ones
    // falls to the MP4 setting.
    return is_gif_output(path) ? s.gif_completed_alert != 0 : s.mp4_completed_alert != 0;
}

std::string completion_question(const std::string& path) {
    // The GIF keeps its own wording, WebP and APNG share a general animation question, and
    // everything else gets the video question.
    if (support::ends_with_nocase(path, ".gif")) return "gif动态图已生成，是否查看？";
    return is_gif_output(path) ? "动画已生成，是否查看？" : "视频文件已生成，是否查看该视频？";
}

std::string file_url(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '_' || c == '.' ||
                           c == '~';
        if (plain) {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            // High nibble first: byte 0xE4 becomes "%E4".
            url.push_back(hex[c >> 4]);
            url.push_back(hex[c & 15]);
        }
    }
    return url;
}

namespace {

// Declares UTF-8 so the Chinese title, options and messages that follow display as written.
const char* const kHead =
    "<!DOCTYPE HTML><html><head><meta http-equiv='Content-Type' content='text/html; "
    "charset=utf-8'>";

// Text for an HTML element or attribute.
std::string html_text(std::string_view s) {
    // Escapes both quote kinds, so the result fits a double-quoted or a single-quoted attribute as
    // well as element text.
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

}  // namespace

// Starts on white, and the select switches between white (index 0) and black, so transparent parts
// of the animation can be judged on either.
std::string gif_page(const std::string& output_path) {
    std::string p = kHead;
    p += "<title>" + html_text(support::file_name_of(output_path)) +
         "</title><style>body{margin:16px;margin-top:32px;text-align:center;background-color:#"
         "ffffff;}</style></head><body>";
    // file_url has already percent-encoded & < > " and ', so html_text leaves the URL unchanged
    // here.
    p += "<img src=\"" + html_text(file_url(output_path)) + "\" border=\"0\" />";
    p += "<br><select name=\"bgc\" style=\"margin:32px;\" "
         "onChange=\"if(this.selectedIndex == "
         "0){document.body.style.backgroundColor='#ffffff';}else{document.body.style."
         "backgroundColor='#000000';}\">";
    p += "<option>白色背景</option><option>黑色背景</option></select></body></html>";
    return p;
}

// Starts on black, with the options in the opposite order, so index 0 still matches the starting
// colour.
std::string mp4_page(const std::string& output_path) {
    std::string p = kHead;
    p += "<title>" + html_text(support::file_name_of(output_path)) +
         "</title><style>body{padding:16px;margin-top:32px;text-align:center;background-color:#"
         "000000;}</style></head><body>";
    // The text inside <video> is shown only by a browser that cannot play it.
    p += "<video controls autoplay loop src=\"" + html_text(file_url(output_path)) +
         "\"><font color=red>当前浏览器不支持播放mp4视频，支持的浏览器有360极速浏览器、搜狗浏览器、"
         "谷歌浏览器等。<br><br>";
    p += "您也可以下载 <a href='https://mpv.io/installation/' target='_blank' "
         "style='color:red'>mpv 播放器</a> 来播放视频。</font></video>";
    p += "<br><select name=\"bgc\" style=\"margin:32px;\" "
         "onChange=\"if(this.selectedIndex == "
         "0){document.body.style.backgroundColor='#000000';}else{document.body.style."
         "backgroundColor='#FFFFFF';}\">";
    p += "<option>黑色背景</option><option>白色背景</option></select></body></html>";
    return p;
}

std::string viewer_page_path(const std::string& program_folder, const std::string& work_folder) {
    const std::string& folder =
        platform::program_folder_is_own(program_folder) ? program_folder : work_folder;
    return support::join_path(folder, "play.html");
}

bool write_viewer_page(const std::string& page_path, const std::string& output_path) {
    const std::string page =
        is_gif_output(output_path) ? gif_page(output_path) : mp4_page(output_path);
    // Binary mode writes the UTF-8 bytes exactly; trunc replaces an earlier page completely.
    std::ofstream f(page_path, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f << page;
    // Flushes before the state check, so a failed write shows in the return value instead of being
    // lost when the stream closes.
    f.flush();
    return static_cast<bool>(f);
}

bool offer_to_show(const std::string& output_path, const platform::Settings& settings,
                   const std::string& page_path, support::PromptOwner owner,
                   const std::function<bool(const std::string&)>& open,
                   const std::function<void(const std::string&)>& copy) {
    // False only here: the caller can tell the question was never shown.
    if (!completion_prompt_wanted(output_path, settings)) return false;
    const support::PromptAnswer answer = support::prompter().show(
        owner, completion_question(output_path), "完成", support::PromptIcon::Information,
        copy ? support::PromptButtons::YesNoCopy : support::PromptButtons::YesNo);
    // The Copy answer is honoured only when a copy callback was given, matching the buttons
    // offered above.
    if (answer == support::PromptAnswer::Copy && copy) {
        copy(output_path);
        return true;
    }
    // No, or a closed dialog, still returns true because the question was asked.
    if (answer != support::PromptAnswer::Yes) return true;
    // `open` may be called twice: first with the page, then, when the page cannot be written or
    // opened, with the output file itself.
    if (write_viewer_page(page_path, output_path) && open(page_path)) return true;
    if (open(output_path)) return true;
    // The warning uses the same three-way split by extension as completion_question.
    support::prompt(support::ends_with_nocase(output_path, ".gif")
                        ? "请先设置gif动态图的默认【打开方式】"
                    : is_gif_output(output_path) ? "请先设置动画文件的默认【打开方式】"
                                                 : "请先设置mp4视频文件的默认【打开方式】",
                    "提示", support::PromptIcon::Warning, owner);
    return true;
}

}  // namespace lumivex::output
