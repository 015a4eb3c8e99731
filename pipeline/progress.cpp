/*
 * Formats progress counters and their values for the loading and processing phases and the status
 * line.
 */
#include "pipeline/progress.hpp"

#include <cstdio>

#include "support/text.hpp"

namespace lumivex::pipeline {

std::string counter_text(const std::string& label, int k, int n) {
    // The counter is padded to the width of n: with n = 150 and k = 7 it reads "  7 / 150".
    const char* format = n >= 100 ? "%3d / %d" : n >= 10 ? "%2d / %d" : "%d / %d";
    char buf[64];
    std::snprintf(buf, sizeof buf, format, k, n);
    return label + ": " + buf;
}

Report loading_report(int k, int n, const char* label) {
    // Loading gives (k-1)/2 truncated, so k = 5 gives 2; processing adds n/2, so n = 10 and k = 5
    // give 7.
    return {counter_text(label, k, n), static_cast<int>((k - 1) * 0.5)};
}

Report processing_report(int k, int n) {
    return {counter_text(kProcessingLabel, k, n), static_cast<int>(n * 0.5 + (k - 1) * 0.5)};
}

Report processing_at_report(int k, int n, const char* label) {
    return {counter_text(label, k, n), k};
}

std::string starting_text(int total) {
    return "共 " + std::to_string(total) + " 张图片，正在处理第 1 张。";
}

std::string status_progress_line(const char* format, int k, int n) {
    char buf[128];
    std::snprintf(buf, sizeof buf, format, k, n);
    std::string line = buf;
    const int len = static_cast<int>(support::gbk_byte_length(line));
    line.push_back(' ');
    if (n > 0) {
        // Bar length is measured in GBK bytes: with len 20 and k = n, b is 82, giving 41 ellipses;
        // a b of 1 or less adds none.
        const int b = (102 - len) * k / n;
        if (b > 1)
            for (int i = 0; i < b / 2; ++i) line += "…";
    }
    return line;
}

}  // namespace lumivex::pipeline
