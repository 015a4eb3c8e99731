#include "platform/settings.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/folders.hpp"
#include "support/files.hpp"
#include "support/prompter.hpp"

namespace lumivex::platform {

namespace {

constexpr size_t kFolderBuffer = 260;
constexpr size_t kDelayBuffer = 9;

// A delay text as "%f" reads it. Also refused: what no frame can use (negative,
// not finite, longer than an hour), which would otherwise reach every new frame.
std::optional<float> parse_delay(const std::string& text) {
    float f = 0;
    if (std::sscanf(text.c_str(), "%f", &f) != 1) return std::nullopt;
    if (!std::isfinite(f) || f < 0.0f || f > 3600.0f) return std::nullopt;
    return f;
}

std::string read_folder(RegistryStore& store, const std::string& name, const std::string& fallback,
                        bool create_fallback) {
    auto v = store.read_text(kSettingsKey, name, kFolderBuffer);
    if (v && support::is_directory(*v)) return *v;
    if (create_fallback) make_folder(fallback);
    return fallback;
}

// A number with a default that is written back when missing. Values outside
// `lo..hi` are treated as missing: they would index the menus and tables that
// use them out of range.
int read_number_or_default(RegistryStore& store, const std::string& name, int def, int lo, int hi) {
    auto v = store.read_number(kSettingsKey, name);
    if (v && *v >= lo && *v <= hi) return *v;
    store.write_number(kSettingsKey, name, def);
    return def;
}

void read_margin(RegistryStore& store, const std::string& name, float builtin, float& out) {
    auto v = store.read_number(kSettingsKey, name);
    out = v ? margin_from_stored(*v, builtin) : builtin;
}

}  // namespace

std::string unreadable_settings_message(const std::string& file, const std::string& reason) {
    return "无法读取设置文件：" + file + "\n(" + reason +
           ")\n\n本次运行使用默认设置，设置文件保持不变。";
}

std::string bg_color_for_fill(int fill) {
    if (fill == 0 || fill == 3) return "none";
    if (fill == 2) return "#000000";
    return "#ffffff";
}

std::string default_save_folder(const SettingsFolders& folders) {
    const std::string& base = program_folder_is_own(folders.program_folder)
                                  ? folders.program_folder
                                  : folders.pictures_folder;
    return support::join_path(base, "我的动态图");
}

float margin_from_stored(int32_t stored, float builtin) {
    double fraction = static_cast<double>(stored) / 10000.0 + 0.000001;
    if (fraction > 0.0 && fraction < 0.5) return static_cast<float>(fraction);
    return builtin;
}

int32_t margin_to_stored(float fraction) {
    return static_cast<int32_t>(static_cast<double>(fraction) * 10000.0);
}

Settings load_settings(RegistryStore& store, const SettingsFolders& folders) {
    Settings s;
    std::string reason;
    if (store.key_state(kSettingsKey, &reason) == RegistryStore::KeyState::Unreadable) {
        // Every write-back below then fails and leaves the file as it is.
        support::prompt(unreadable_settings_message(store.key_file(kSettingsKey), reason), "提示",
                        support::PromptIcon::Warning);
    }
    const std::string save_default = default_save_folder(folders);

    s.file_dlg_choose_image =
        read_folder(store, "file_dlg_choose_image", folders.desktop_folder, false);
    s.file_dlg_choose_save_gif = read_folder(store, "file_dlg_choose_save_gif", save_default, true);
    s.file_dlg_choose_save_mp4 = read_folder(store, "file_dlg_choose_save_mp4", save_default, true);
    s.file_dlg_choose_logo =
        read_folder(store, "file_dlg_choose_logo", folders.desktop_folder, false);
    s.file_dlg_choose_import_file =
        read_folder(store, "file_dlg_choose_import_file", folders.desktop_folder, false);

    s.gif_bg_fill_color = read_number_or_default(store, "gif_bg_fill_color", 1, 0, 3);
    s.bg_color = bg_color_for_fill(s.gif_bg_fill_color);

    auto delay_text = store.read_text(kSettingsKey, "gif_default_frame_delay", kDelayBuffer);
    auto delay = delay_text ? parse_delay(*delay_text) : std::nullopt;
    if (delay) {
        s.gif_default_frame_delay = *delay;
    } else {
        s.gif_default_frame_delay = 0.2f;
        store.write_text(kSettingsKey, "gif_default_frame_delay", "0.2");
    }

    s.gif_default_file_name = read_number_or_default(store, "gif_default_file_name", 0, 0, 2);

    read_margin(store, "watermark_margin_center_bottom", s.builtin_margins.center_bottom,
                s.margins.center_bottom);
    read_margin(store, "watermark_margin_left", s.builtin_margins.left, s.margins.left);
    read_margin(store, "watermark_margin_right", s.builtin_margins.right, s.margins.right);
    read_margin(store, "watermark_margin_top", s.builtin_margins.top, s.margins.top);
    read_margin(store, "watermark_margin_bottom", s.builtin_margins.bottom, s.margins.bottom);

    s.h264_profile = read_number_or_default(store, "h264_profile", 2, 0, 2);
    s.click_close_button_status =
        read_number_or_default(store, "click_close_button_status", 0, 0, 1);
    s.mp4_save_quality = read_number_or_default(store, "mp4_save_quality", 2, 1, 4);
    s.gif_completed_alert = read_number_or_default(store, "gif_completed_alert", 1, 0, 1);
    s.mp4_completed_alert = read_number_or_default(store, "mp4_completed_alert", 1, 0, 1);

    s.service_url = service_url_setting(store);
    return s;
}

std::string service_url_setting(RegistryStore& store) {
    // Not written back: the address is the product's until the user sets another.
    const char* env = std::getenv("LUMIVEX_SERVICE_URL");
    if (env && *env) return env;
    auto stored = store.read_text(kSettingsKey, "service_url", 1024);
    return stored && !stored->empty() ? *stored : kDefaultServiceUrl;
}

std::string site_host(const std::string& service_url) {
    // With the network off the user is still sent to the product's own site.
    const std::string url =
        service_url.empty() || service_url == "off" ? kDefaultServiceUrl : service_url;
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string host =
        url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t at = host.rfind('@');
    if (at != std::string::npos) host.erase(0, at + 1);
    return host;
}

RecorderSettings load_recorder_settings(RegistryStore& store) {
    RecorderSettings r;
    r.screen_record_file_format =
        read_number_or_default(store, "screen_record_file_format", 0, 0, 1);
    r.screen_record_jpg_compression_quality =
        read_number_or_default(store, "screen_record_jpg_compression_quality", 90, 1, 100);
    r.screen_record_save_mouse_pointer =
        read_number_or_default(store, "screen_record_save_mouse_pointer", 0, 0, 1);
    r.screen_record_maximized_hide_caption =
        read_number_or_default(store, "screen_record_maximized_hide_caption", 1, 0, 1);
    return r;
}

bool save_default_delay(RegistryStore& store, Settings& s, const std::string& text) {
    auto delay = parse_delay(text);
    if (!delay || text.size() + 1 > kDelayBuffer) return false;
    s.gif_default_frame_delay = *delay;
    return store.write_text(kSettingsKey, "gif_default_frame_delay", text);
}

bool save_margins(RegistryStore& store, Settings& s, const TextMargins& m) {
    s.margins = m;
    const std::pair<const char*, float> values[] = {
        {"watermark_margin_center_bottom", m.center_bottom},
        {"watermark_margin_left", m.left},
        {"watermark_margin_right", m.right},
        {"watermark_margin_top", m.top},
        {"watermark_margin_bottom", m.bottom}};
    bool ok = true;
    for (const auto& [name, fraction] : values)
        ok = store.write_number(kSettingsKey, name, margin_to_stored(fraction)) && ok;
    return ok;
}

void save_at_exit(RegistryStore& store, const Settings& s) {
    store.write_text(kSettingsKey, "file_dlg_choose_image", s.file_dlg_choose_image);
    store.write_text(kSettingsKey, "file_dlg_choose_save_gif", s.file_dlg_choose_save_gif);
    store.write_text(kSettingsKey, "file_dlg_choose_save_mp4", s.file_dlg_choose_save_mp4);
    store.write_text(kSettingsKey, "file_dlg_choose_logo", s.file_dlg_choose_logo);
    store.write_text(kSettingsKey, "file_dlg_choose_import_file", s.file_dlg_choose_import_file);
    store.write_number(kSettingsKey, "mp4_save_quality", s.mp4_save_quality);
}

}  // namespace lumivex::platform
