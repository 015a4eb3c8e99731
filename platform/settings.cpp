/*
 * Loads and saves the program's settings through RegistryStore under kSettingsKey, driven by one
 * table. settings_table lists each setting with its kind, when it is read (at start-up or when the
 * recorder opens) and when it is written. load_settings, load_recorder_settings, save_at_exit and
 * first_start_settings_text walk that table. The delay, margins, portal token and recorder area
 * have their own save functions. Missing, mistyped or out-of-range values fall back to defaults,
 * some of which are written back, so a first start fills the file.
 */
#include "platform/settings.hpp"

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/folders.hpp"
#include "support/files.hpp"
#include "support/problems.hpp"
#include "support/prompter.hpp"
#include "support/text.hpp"

namespace lumivex::platform {

namespace {

// A folder setting holds any path the system allows, with its terminating NUL.
constexpr size_t kFolderBuffer = support::kMaxPathBytes + 1;
// A delay text is read only when it has at most 8 bytes, such as "655.35"; save_default_delay
// refuses longer texts, so a saved delay is always read back.
constexpr size_t kDelayBuffer = 9;

// The longest delay a GIF holds (65535 hundredths of a second).
constexpr float kMaxDelay = 655.35f;

// A delay text as "%f" reads it in the "C" locale. Also refused: what no frame
// can use (negative, not finite, longer than a GIF holds), which would
// otherwise reach every new frame.
std::optional<float> parse_delay(const std::string& text) {
    const std::optional<float> f = support::scan_float(text);
    // "0.2" gives 0.2; "-1" or "700" give nullopt, which load_settings answers by writing the
    // default back.
    if (!f || !std::isfinite(*f) || *f < 0.0f || *f > kMaxDelay) return std::nullopt;
    return f;
}

// The portal's permission to record without its chooser.
constexpr const char* kPortalTokenName = "screen_record_portal_restore_token";
constexpr size_t kPortalTokenBuffer = 512;

std::string read_folder(RegistryStore& store, const std::string& name, const std::string& fallback,
                        bool create_fallback) {
    auto v = store.read_text(kSettingsKey, name, kFolderBuffer);
    // A stored folder is used only while it is still a directory. Otherwise the fallback is
    // returned, created when asked, and not written back here.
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
    // A missing or out-of-range value is replaced by def at once; if the key file is unreadable
    // this write fails and only the returned default applies.
    store.write_number(kSettingsKey, name, def);
    return def;
}

void read_margin(RegistryStore& store, const std::string& name, float builtin, float& out) {
    auto v = store.read_number(kSettingsKey, name);
    // A missing number keeps builtin; margin_from_stored also falls back to builtin for stored
    // values outside the open range.
    out = v ? margin_from_stored(*v, builtin) : builtin;
}

}  // namespace

std::string unreadable_settings_message(const std::string& file, const std::string& reason) {
    return "无法读取设置文件：" + file + "\n(" + reason +
           ")\n\n本次运行使用默认设置，设置文件保持不变。";
}

std::string bg_color_for_fill(int fill) {
    // Fill 0 and 3 give "none", 2 black, and 1 or any other value white.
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
    // The stored value is the fraction times 10000, truncated; the added 0.000001 keeps it from
    // landing a hair below its decimal. Stored 1500 gives 0.150001, stored 0 gives 0.000001, and
    // negatives or 5000 and more give builtin.
    double fraction = static_cast<double>(stored) / 10000.0 + 0.000001;
    if (fraction > 0.0 && fraction < 0.5) return static_cast<float>(fraction);
    return builtin;
}

int32_t margin_to_stored(float fraction) {
    // Truncates: 0.15f stores 1500 and 0.12349f stores 1234, the same four decimals
    // take_offered_margins compares.
    return static_cast<int32_t>(static_cast<double>(fraction) * 10000.0);
}

const std::vector<SettingEntry>& settings_table() {
    using K = SettingKind;
    using R = SettingRead;
    using W = SettingWrite;
    // In the order the start-up reads them.
    static const std::vector<SettingEntry> table = [] {
        std::vector<SettingEntry> t;
        // Folder settings are read at start-up and written only by save_at_exit.
        auto folder = [&](const char* name, std::string Settings::*field, FolderDefault def) {
            SettingEntry e{name, K::Folder, R::StartUp, W::AtExit};
            e.text = field;
            e.folder_default = def;
            t.push_back(e);
        };
        // A number in lo..hi, written back with its default when missing.
        auto ranged = [](SettingEntry e, int def, int lo, int hi) {
            e.default_number = def;
            e.lo = lo;
            e.hi = hi;
            e.written_when_missing = true;
            return e;
        };
        auto number = [&](const char* name, int Settings::*field, int def, int lo, int hi, W w) {
            SettingEntry e{name, K::Number, R::StartUp, w};
            e.number = field;
            t.push_back(ranged(e, def, lo, hi));
        };
        // Margins get no default and are not written back when missing; only save_margins writes
        // them.
        auto margin = [&](const char* name, float TextMargins::*field) {
            SettingEntry e{name, K::Margin, R::StartUp, W::MarginsDialog};
            e.margin = field;
            t.push_back(e);
        };
        // Recorder entries are read by load_recorder_settings, never by load_settings.
        auto recorder = [&](const char* name, int RecorderSettings::*field, int def, int lo,
                            int hi) {
            SettingEntry e{name, K::Number, R::RecorderOpens, W::RecorderOptions};
            e.recorder_number = field;
            t.push_back(ranged(e, def, lo, hi));
        };
        folder("file_dlg_choose_image", &Settings::file_dlg_choose_image, FolderDefault::Desktop);
        folder("file_dlg_choose_save_gif", &Settings::file_dlg_choose_save_gif,
               FolderDefault::SaveFolder);
        folder("file_dlg_choose_save_mp4", &Settings::file_dlg_choose_save_mp4,
               FolderDefault::SaveFolder);
        folder("file_dlg_choose_logo", &Settings::file_dlg_choose_logo, FolderDefault::Desktop);
        folder("file_dlg_choose_import_file", &Settings::file_dlg_choose_import_file,
               FolderDefault::Desktop);
        number("gif_bg_fill_color", &Settings::gif_bg_fill_color, 1, 0, 3, W::Menu);
        SettingEntry delay{"gif_default_frame_delay", K::DelayText, R::StartUp, W::Menu};
        delay.default_text = "0.2";
        delay.written_when_missing = true;
        // The delay entry has no field pointer; load_settings and setting_value_text use
        // gif_default_frame_delay directly for its kind.
        t.push_back(delay);
        number("gif_default_file_name", &Settings::gif_default_file_name, 0, 0, 2, W::Menu);
        margin("watermark_margin_center_bottom", &TextMargins::center_bottom);
        margin("watermark_margin_left", &TextMargins::left);
        margin("watermark_margin_right", &TextMargins::right);
        margin("watermark_margin_top", &TextMargins::top);
        margin("watermark_margin_bottom", &TextMargins::bottom);
        number("h264_profile", &Settings::h264_profile, 2, 0, 2, W::Menu);
        number("click_close_button_status", &Settings::click_close_button_status, 0, 0, 1, W::Menu);
        number("mp4_save_quality", &Settings::mp4_save_quality, 2, 1, 4, W::AtExit);
        number("gif_completed_alert", &Settings::gif_completed_alert, 1, 0, 1, W::Menu);
        number("mp4_completed_alert", &Settings::mp4_completed_alert, 1, 0, 1, W::Menu);
        // Only written once chosen: the default file stays as it was.
        SettingEntry smaller{"gif_smaller_file", K::Number, R::StartUp, W::Menu};
        smaller.number = &Settings::gif_smaller_file;
        smaller.default_number = 0;
        smaller.lo = 0;
        smaller.hi = 1;
        t.push_back(smaller);
        // Like gif_smaller_file, this number is not written back when missing.
        SettingEntry limit{"gif_max_size_kb", K::Number, R::StartUp, W::Menu};
        limit.number = &Settings::gif_max_size_kb;
        limit.default_number = 0;
        limit.lo = 0;
        limit.hi = 4194303;
        t.push_back(limit);
        // W::Never: save_at_exit skips it, and nothing in this file writes it.
        SettingEntry service{"service_url", K::ServiceUrl, R::StartUp, W::Never};
        service.default_text = kDefaultServiceUrl.c_str();
        t.push_back(service);
        recorder("screen_record_file_format", &RecorderSettings::screen_record_file_format, 0, 0,
                 1);
        recorder("screen_record_jpg_compression_quality",
                 &RecorderSettings::screen_record_jpg_compression_quality, 90, 1, 100);
        recorder("screen_record_save_mouse_pointer",
                 &RecorderSettings::screen_record_save_mouse_pointer, 0, 0, 1);
        recorder("screen_record_maximized_hide_caption",
                 &RecorderSettings::screen_record_maximized_hide_caption, 1, 0, 1);
        return t;
    }();
    return table;
}

std::string first_start_settings_text() {
    // What a first start writes: the values written back when missing, in the
    // store's order (by name).
    std::map<std::string, std::string> lines;
    // Only start-up entries written when missing count. The delay yields "sz:0.2", a number
    // "dword:<default>", and the map sorts by name, as serialise does.
    for (const SettingEntry& e : settings_table()) {
        if (e.read != SettingRead::StartUp || !e.written_when_missing) continue;
        lines[e.name] = e.kind == SettingKind::DelayText
                            ? std::string("sz:") + e.default_text
                            : "dword:" + std::to_string(e.default_number);
    }
    // This must equal registry.cpp's kHeader exactly, or parse would keep it as an extra comment
    // line.
    std::string out = "# lumivexgif settings key; written by the program\n";
    for (const auto& [name, value] : lines) out += name + "=" + value + "\n";
    return out;
}

std::string setting_value_text(const SettingEntry& e, const Settings& s) {
    switch (e.kind) {
        case SettingKind::Folder:
            return s.*e.text;
        case SettingKind::Number:
            // Entries without a Settings field, such as the recorder numbers, give an empty text.
            return e.number ? std::to_string(s.*e.number) : std::string();
        case SettingKind::DelayText:
            return support::format_shortest(s.gif_default_frame_delay);
        case SettingKind::Margin:
            return support::format_shortest(s.margins.*e.margin);
        case SettingKind::ServiceUrl:
            return s.service_url;
    }
    return std::string();
}

Settings load_settings(RegistryStore& store, const SettingsFolders& folders) {
    Settings s;
    std::string reason;
    if (store.key_state(kSettingsKey, &reason) == RegistryStore::KeyState::Unreadable) {
        // Every write-back below then fails and leaves the file as it is.
        support::prompt(unreadable_settings_message(store.key_file(kSettingsKey), reason), "提示",
                        support::PromptIcon::Warning);
    }
    // Computed once, before the loop, for both save-folder entries.
    const std::string save_default = default_save_folder(folders);
    for (const SettingEntry& e : settings_table()) {
        if (e.read != SettingRead::StartUp) continue;
        switch (e.kind) {
            case SettingKind::Folder: {
                // Save folders fall back to the default save folder, which is created; the others
                // fall back to the desktop, which is not.
                const bool save = e.folder_default == FolderDefault::SaveFolder;
                s.*e.text =
                    read_folder(store, e.name, save ? save_default : folders.desktop_folder, save);
                break;
            }
            case SettingKind::Number:
                if (e.written_when_missing) {
                    s.*e.number =
                        read_number_or_default(store, e.name, e.default_number, e.lo, e.hi);
                } else {
                    // Entries not written when missing are only range-checked here, so a missing
                    // value leaves the file unchanged.
                    auto v = store.read_number(kSettingsKey, e.name);
                    s.*e.number = v && *v >= e.lo && *v <= e.hi ? *v : e.default_number;
                }
                break;
            case SettingKind::DelayText: {
                // A text of 9 bytes or more, or one parse_delay refuses, is replaced by the
                // default "0.2" both in memory and in the file.
                auto text = store.read_text(kSettingsKey, e.name, kDelayBuffer);
                auto delay = text ? parse_delay(*text) : std::nullopt;
                if (!delay) {
                    delay = parse_delay(e.default_text);
                    store.write_text(kSettingsKey, e.name, e.default_text);
                }
                s.gif_default_frame_delay = *delay;
                break;
            }
            case SettingKind::Margin:
                // Each margin falls back to the built-in value already held in s.
                read_margin(store, e.name, s.builtin_margins.*e.margin, s.margins.*e.margin);
                break;
            case SettingKind::ServiceUrl:
                s.service_url = service_url_setting(store);
                break;
        }
    }
    // Derived after the loop, so bg_color matches the fill value just read.
    s.bg_color = bg_color_for_fill(s.gif_bg_fill_color);
    return s;
}

std::string service_url_setting(RegistryStore& store) {
    // Not written back: the address is the product's until the user sets another.
    const char* env = std::getenv("LUMIVEX_SERVICE_URL");
    if (env && *env) return env;
    // Up to 1023 bytes; an empty stored text counts as unset.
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
    for (const SettingEntry& e : settings_table())
        if (e.read == SettingRead::RecorderOpens)
            r.*e.recorder_number =
                read_number_or_default(store, e.name, e.default_number, e.lo, e.hi);
    return r;
}

std::string load_portal_token(RegistryStore& store) {
    // A missing token, or one too long for the 512-byte read, reads as empty.
    return store.read_text(kSettingsKey, kPortalTokenName, kPortalTokenBuffer).value_or("");
}

bool save_portal_token(RegistryStore& store, const std::string& token) {
    // A token longer than a read takes would never be read back: none is kept.
    const std::string kept = token.size() < kPortalTokenBuffer ? token : std::string();
    // When the stored token already equals it, nothing is written and the file stays untouched.
    if (store.read_text(kSettingsKey, kPortalTokenName, kPortalTokenBuffer).value_or("") == kept)
        return true;
    return store.write_text(kSettingsKey, kPortalTokenName, kept);
}

std::string load_recorder_area(RegistryStore& store) {
    return store.read_text(kSettingsKey, "screen_record_wayland_area", 64).value_or("");
}

bool save_recorder_area(RegistryStore& store, const std::string& area) {
    return store.write_text(kSettingsKey, "screen_record_wayland_area", area);
}

bool save_default_delay(RegistryStore& store, Settings& s, const std::string& text) {
    auto delay = parse_delay(text);
    // The length check keeps every saved text readable by load_settings' 9-byte read; when the
    // text is refused, neither the setting nor the file changes.
    if (!delay || text.size() + 1 > kDelayBuffer) return false;
    s.gif_default_frame_delay = *delay;
    return store.write_text(kSettingsKey, "gif_default_frame_delay", text);
}

bool save_typed_delay(RegistryStore& store, Settings& s, double seconds) {
    // The seconds are formatted with two decimals before the usual checks, for example 1.5 as
    // "1.50".
    return save_default_delay(store, s, support::format_fixed(seconds, 2));
}

bool save_margins(RegistryStore& store, Settings& s, const TextMargins& m) {
    // The in-memory margins change even when a write fails.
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

// Writes the AtExit entries, the five folders and mp4_save_quality, and ignores each write's
// result.
void save_at_exit(RegistryStore& store, const Settings& s) {
    for (const SettingEntry& e : settings_table()) {
        if (e.written != SettingWrite::AtExit) continue;
        if (e.kind == SettingKind::Folder)
            store.write_text(kSettingsKey, e.name, s.*e.text);
        else if (e.number)
            store.write_number(kSettingsKey, e.name, s.*e.number);
    }
}

}  // namespace lumivex::platform
