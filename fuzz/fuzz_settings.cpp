// Settings files (lines "name=sz:text" and "name=dword:number") through the
// settings store and the settings loader. A value reads as one type only; a
// write keeps every other value as it read before; what is written reads back;
// the loader ends with every setting inside its range.
//
// Input: a text to write, then the file's bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/scratch.hpp"
#include "platform/registry.hpp"
#include "platform/settings.hpp"
#include "support/text.hpp"

namespace {

using lumivex::platform::RegistryStore;
using lumivex::support::gbk_byte_length;

constexpr size_t kBig = size_t{1} << 20;

const std::string& folder() {
    return lumivex::fuzz::scratch_folder();
}

void write_file(const std::string& path, const std::string& bytes) {
    lumivex::fuzz::write_scratch_file(path, bytes.data(), bytes.size());
}

struct Read {
    std::optional<std::string> text;
    std::optional<int32_t> number;
    bool operator==(const Read& o) const { return text == o.text && number == o.number; }
};

Read read(const RegistryStore& store, const std::string& key, const std::string& name) {
    return {store.read_text(key, name, kBig), store.read_number(key, name)};
}

// Names to look up: some the program uses, and those the first lines start with.
std::vector<std::string> names_in(const std::string& content) {
    std::vector<std::string> names = {"gif_bg_fill_color", "gif_default_frame_delay",
                                      "watermark_margin_left", "service_url", "a"};
    lumivex::support::SplitCursor cur(content);
    while (auto line = lumivex::support::split_next(cur, "\n")) {
        if (names.size() >= 16) break;
        const size_t eq = line->find('=');
        if (eq != std::string_view::npos && eq > 0) names.emplace_back(line->substr(0, eq));
    }
    return names;
}

void check_store(const std::string& content, const std::string& text) {
    RegistryStore store(folder());
    const std::string key = "fz";
    write_file(store.key_file(key), content);

    const std::vector<std::string> names = names_in(content);
    std::vector<Read> before;
    for (const std::string& name : names) {
        Read r = read(store, key, name);
        if (r.text && r.number) __builtin_trap();
        // The buffer rule: a text fits with its terminating zero, and no
        // buffer smaller than its length as the byte limits count it does.
        if (r.text && (store.read_text(key, name, r.text->size() + 1) != r.text ||
                       store.read_text(key, name, gbk_byte_length(*r.text))))
            __builtin_trap();
        before.push_back(std::move(r));
    }

    if (!store.write_text(key, "fz_text", text)) __builtin_trap();
    if (store.read_text(key, "fz_text", kBig) != std::string(text.c_str())) __builtin_trap();
    const auto number = static_cast<int32_t>(std::hash<std::string>{}(text));
    if (!store.write_number(key, "fz_number", number)) __builtin_trap();
    if (store.read_number(key, "fz_number") != number) __builtin_trap();
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "fz_text" || names[i] == "fz_number") continue;
        if (!(read(store, key, names[i]) == before[i])) __builtin_trap();
    }
}

void check_loader(const std::string& content) {
    RegistryStore store(folder());
    write_file(store.key_file(lumivex::platform::kSettingsKey), content);
    lumivex::platform::SettingsFolders folders;
    folders.program_folder = folder() + "/program";
    folders.desktop_folder = folder() + "/desktop";
    folders.pictures_folder = folder() + "/pictures";
    const lumivex::platform::Settings s = lumivex::platform::load_settings(store, folders);
    auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    auto margin = [](float m) { return m > 0.0f && m < 0.5f; };
    if (!in(s.gif_bg_fill_color, 0, 3) || !in(s.gif_default_file_name, 0, 2) ||
        !in(s.h264_profile, 0, 2) || !in(s.click_close_button_status, 0, 1) ||
        !in(s.mp4_save_quality, 1, 4) || !in(s.gif_completed_alert, 0, 1) ||
        !in(s.mp4_completed_alert, 0, 1))
        __builtin_trap();
    if (!std::isfinite(s.gif_default_frame_delay) || s.gif_default_frame_delay < 0.0f ||
        s.gif_default_frame_delay > 3600.0f)
        __builtin_trap();
    if (!margin(s.margins.left) || !margin(s.margins.right) || !margin(s.margins.top) ||
        !margin(s.margins.bottom) || !margin(s.margins.center_bottom))
        __builtin_trap();
    if (s.service_url.empty()) __builtin_trap();
    const lumivex::platform::RecorderSettings r = lumivex::platform::load_recorder_settings(store);
    if (!in(r.screen_record_file_format, 0, 1) ||
        !in(r.screen_record_jpg_compression_quality, 1, 100))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string text = in.ConsumeRandomLengthString(256);
    const std::string content = in.ConsumeRemainingBytesAsString();
    check_store(content, text);
    check_loader(content);
    return 0;
}
