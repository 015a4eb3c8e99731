// The user's settings: read at start-up with defaults written back for missing
// values, kept in memory, written back when they change (folder memories and the
// MP4 quality at exit).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.hpp"

namespace lumivex::platform {

// The key every setting lives under.
inline const std::string kSettingsKey = "LumivexGIF";

// Text margins as fractions of the picture size.
struct TextMargins {
    float left = 0.06001f;
    float right = 0.06001f;
    float top = 0.06001f;
    float bottom = 0.06001f;
    float center_bottom = 0.15001f;  // bottom margin of the "中间下方" position
};

struct Settings {
    // Folder memories of the five file dialogs.
    std::string file_dlg_choose_image;
    std::string file_dlg_choose_save_gif;
    std::string file_dlg_choose_save_mp4;
    std::string file_dlg_choose_logo;
    std::string file_dlg_choose_import_file;

    int gif_bg_fill_color = 1;         // 0 透明, 1 白色, 2 黑色, 3 透明 - 强制去重影
    std::string bg_color = "#ffffff";  // derived from gif_bg_fill_color
    float gif_default_frame_delay = 0.2f;
    int gif_default_file_name = 0;  // 0 empty, 1 local time, 2 first frame's name
    TextMargins builtin_margins;    // the update check may replace these
    TextMargins margins;
    int h264_profile = 2;               // 0 Baseline, 1 Main, 2 High
    int click_close_button_status = 0;  // 0 exit, 1 hide to the tray
    int mp4_save_quality = 2;           // 1..4
    int gif_completed_alert = 1;
    int mp4_completed_alert = 1;
    // Opt-in: pixels that stay as the frame before shows them become
    // transparent in the GIF, for a smaller file.
    int gif_smaller_file = 0;
    int gif_max_size_kb = 0;  // the GIF's file size limit; 0: none

    // Base address of the product's web service; "off" disables the network.
    std::string service_url;
};

// The recorder's values, read when the recorder opens.
struct RecorderSettings {
    int screen_record_file_format = 0;  // 0 JPEG, 1 PNG
    int screen_record_jpg_compression_quality = 90;
    int screen_record_save_mouse_pointer = 0;
    int screen_record_maximized_hide_caption = 1;
};

inline const std::string kDefaultServiceUrl = "http://www.lumivexgif.com";

// The service address: $LUMIVEX_SERVICE_URL, else the stored "service_url",
// else the product's own.
std::string service_url_setting(RegistryStore& store);

// The web site's host name (and port) as messages name it: "www.lumivexgif.com"
// for the product's own address, and also when the service is "off".
std::string site_host(const std::string& service_url);

// Canvas colour text for a background fill mode: "none" for 0 and 3, "#000000"
// for 2, "#ffffff" otherwise.
std::string bg_color_for_fill(int fill);

// Folders the defaults depend on.
struct SettingsFolders {
    std::string program_folder;
    std::string desktop_folder;
    std::string pictures_folder;  // holds "我的动态图" when the program folder is not its own
};

// Where the save dialogs start by default: "我的动态图" under the program folder,
// or under the pictures folder for an installed program.
std::string default_save_folder(const SettingsFolders& folders);

// Said once when the settings file exists but cannot be read.
std::string unreadable_settings_message(const std::string& file, const std::string& reason);

// The settings as data: every value with its type, default, valid range, when
// it is read and when it is written. Loading, the write-back of missing
// values, the exit writes and the start-up report all walk this table.
enum class SettingKind {
    Folder,      // a folder memory: missing or no folder -> its default folder
    Number,      // a number in lo..hi; outside or missing -> default, written back
    DelayText,   // the default delay as text
    Margin,      // a text margin: stored x 10000; not written back
    ServiceUrl,  // the service address: the environment first; never written
};
enum class SettingRead { StartUp, RecorderOpens };
enum class SettingWrite { AtExit, Menu, MarginsDialog, RecorderOptions, Never };
enum class FolderDefault { Desktop, SaveFolder };

struct SettingEntry {
    const char* name;
    SettingKind kind;
    SettingRead read;
    SettingWrite written;
    bool written_when_missing = false;
    int default_number = 0;
    const char* default_text = "";
    int lo = 0, hi = 0;
    FolderDefault folder_default = FolderDefault::Desktop;
    std::string Settings::*text = nullptr;
    int Settings::*number = nullptr;
    float TextMargins::*margin = nullptr;
    int RecorderSettings::*recorder_number = nullptr;
};
// In the order the start-up reads them.
const std::vector<SettingEntry>& settings_table();
// The settings file after the first start on a clean account.
std::string first_start_settings_text();
// A start-up value as the report prints it.
std::string setting_value_text(const SettingEntry& entry, const Settings& s);

// Reads every value in the fixed order, applies the fallback rules and writes
// the missing ones back.
Settings load_settings(RegistryStore& store, const SettingsFolders& folders);
RecorderSettings load_recorder_settings(RegistryStore& store);
// The ScreenCast portal's permission kept from the last recording on Wayland,
// so its chooser shows once ("" none); an empty token drops it.
std::string load_portal_token(RegistryStore& store);
bool save_portal_token(RegistryStore& store, const std::string& token);
// The area last drawn over a monitor's picture on Wayland, "X,Y,W,H" ("" none).
std::string load_recorder_area(RegistryStore& store);
bool save_recorder_area(RegistryStore& store, const std::string& area);

// The fraction a stored margin number stands for, or the built-in value when
// the fraction is not strictly between 0 and 0.5.
float margin_from_stored(int32_t stored, float builtin);
// What the margins dialog stores for a fraction (truncated).
int32_t margin_to_stored(float fraction);

// The writes of the settings menu and of the exit path.
// `text` is what the menu stores: "0.1", "0.2", "0.3" or "%0.2f" of a typed value.
bool save_default_delay(RegistryStore& store, Settings& s, const std::string& text);
// A value typed into the menu's box: its "%0.2f" text in the "C" locale.
bool save_typed_delay(RegistryStore& store, Settings& s, double seconds);
bool save_margins(RegistryStore& store, Settings& s, const TextMargins& m);
void save_at_exit(RegistryStore& store, const Settings& s);

}  // namespace lumivex::platform
