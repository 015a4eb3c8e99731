/*
 * Tests how load_settings builds Settings from a RegistryStore key and the program, desktop and
 * pictures folders. A first start writes exactly the default table and later starts write nothing.
 * Bad or out-of-range values fall back, some rewritten and some not, and folder memories and the
 * MP4 quality are written only at exit. Other cases cover delay text parsed and written the same
 * in any locale, the service address and its host, the settings table's rules, which menu entries
 * are checked, and menu commands writing their value at once.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry.hpp"
#include "platform/settings.hpp"
#include "platform/settings_menu.hpp"
#include "support/files.hpp"
#include "tests/test_util.hpp"

using namespace lumivex::platform;
using lumivex::support::is_directory;
using lumivex::test::TempDir;

namespace {

// Returns 0 when stat fails; comparing inodes before and after a load shows whether the file was
// replaced rather than only read.
ino_t inode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class SettingsTest : public ::testing::Test {
  protected:
    // store is declared after dir and so constructed after it, which its initializer dir / "cfg"
    // needs; the three folders exist before any load runs.
    SettingsTest() : store(dir / "cfg") {
        lumivex::test::make_dirs(dir / "prog");
        lumivex::test::make_dirs(dir / "desk");
        lumivex::test::make_dirs(dir / "pics");
        folders = {dir / "prog", dir / "desk", dir / "pics"};
    }
    std::string file() const { return store.key_file(kSettingsKey); }

    TempDir dir;
    RegistryStore store;
    SettingsFolders folders;
};

}  // namespace

TEST_F(SettingsTest, FirstStartWritesTheDefaultsAndNothingElse) {
    Settings s = load_settings(store, folders);
    // A first start writes exactly first_start_settings_text, and the default save folder is
    // created under the program folder.
    EXPECT_EQ(lumivex::test::read_file(file()), first_start_settings_text());
    // The table gives exactly the eight values of a first start, and no margins.
    EXPECT_EQ(first_start_settings_text(), lumivex::test::kFirstStartSettings);
    EXPECT_EQ(s.file_dlg_choose_image, dir / "desk");
    EXPECT_EQ(s.file_dlg_choose_logo, dir / "desk");
    EXPECT_EQ(s.file_dlg_choose_save_gif, dir / "prog/我的动态图");
    EXPECT_TRUE(is_directory(dir / "prog/我的动态图"));
    EXPECT_EQ(s.bg_color, "#ffffff");
    EXPECT_FLOAT_EQ(s.gif_default_frame_delay, 0.2f);
    EXPECT_FLOAT_EQ(s.margins.left, 0.06001f);
    EXPECT_FLOAT_EQ(s.margins.center_bottom, 0.15001f);

    // A second start reads everything and writes nothing.
    ino_t before = inode_of(file());
    std::string content = lumivex::test::read_file(file());
    load_settings(store, folders);
    // The same inode and the same content mean the second load neither rewrote nor replaced the
    // file.
    EXPECT_EQ(inode_of(file()), before);
    EXPECT_EQ(lumivex::test::read_file(file()), content);
}

TEST_F(SettingsTest, DelayTextFallbacks) {
    struct Case {
        std::string stored;
        float delay;
        bool rewritten;
    };
    // A stored delay must fit a 9-byte buffer, parse and be accepted, or it becomes 0.2 and the
    // text 0.2 is written back; 12345678 fits with its zero but is refused, 0.123456789 needs 12
    // bytes, and -1 and nan are refused.
    for (const Case& c :
         {Case{"abc", 0.2f, true}, Case{"0.35", 0.35f, false},
          Case{"12345678", 12345678.0f, true},  // fits, but no frame waits that long
          Case{"0.123456789", 0.2f, true},      // does not fit 9 bytes
          Case{"-1", 0.2f, true}, Case{"nan", 0.2f, true}, Case{"3", 3.0f, false}}) {
        store.write_text(kSettingsKey, "gif_default_frame_delay", c.stored);
        Settings s = load_settings(store, folders);
        // Accepted texts are left exactly as stored, not rewritten in another form.
        float want = c.rewritten ? 0.2f : c.delay;
        EXPECT_FLOAT_EQ(s.gif_default_frame_delay, want) << c.stored;
        EXPECT_EQ(store.read_text(kSettingsKey, "gif_default_frame_delay", 64),
                  c.rewritten ? "0.2" : c.stored)
            << c.stored;
    }
}

TEST_F(SettingsTest, MarginFallbacks) {
    struct Case {
        int32_t stored;
        float want;
    };
    // A stored margin m reads as m / 10000 + 0.000001, so 0 gives 0.000001, 1000 gives 0.100001
    // and 4999 gives 0.499901; 5000 and any negative fall back to left's built-in 0.06001.
    for (const Case& c :
         {Case{5000, 0.06001f}, Case{-3, 0.06001f}, Case{0, 0.000001f}, Case{1000, 0.100001f},
          Case{4999, 0.499901f}, Case{INT32_MIN, 0.06001f}}) {
        store.write_number(kSettingsKey, "watermark_margin_left", c.stored);
        Settings s = load_settings(store, folders);
        EXPECT_FLOAT_EQ(s.margins.left, c.want) << c.stored;
        EXPECT_FLOAT_EQ(s.margins.right, 0.06001f);  // missing keeps the built-in value
        // Unlike the delay, a margin that falls back is not rewritten in the file.
        EXPECT_EQ(store.read_number(kSettingsKey, "watermark_margin_left"), c.stored);
    }
    store.write_number(kSettingsKey, "watermark_margin_center_bottom", 5000);
    // 5000 is refused for centre-bottom too, which falls back to its own built-in 0.15001.
    EXPECT_FLOAT_EQ(load_settings(store, folders).margins.center_bottom, 0.15001f);
    EXPECT_FALSE(store.read_number(kSettingsKey, "watermark_margin_right"));

    // margin_to_stored maps back to the stored integer: 0.100001 gives 1000 and 0.06001 gives 600,
    // so the added fraction never reaches the file.
    EXPECT_EQ(margin_to_stored(0.100001f), 1000);
    EXPECT_EQ(margin_to_stored(0.06001f), 600);
}

TEST_F(SettingsTest, FolderMemories) {
    lumivex::test::make_dirs(dir / "kept");
    store.write_text(kSettingsKey, "file_dlg_choose_image", dir / "kept");
    store.write_text(kSettingsKey, "file_dlg_choose_logo", dir / "deleted");
    store.write_text(kSettingsKey, "file_dlg_choose_save_mp4", dir / "deleted");
    // A 301-byte path cannot fit the 260-byte text buffer, so it reads as missing and falls back
    // to the desktop.
    store.write_text(kSettingsKey, "file_dlg_choose_import_file", "/" + std::string(300, 'x'));
    Settings s = load_settings(store, folders);
    EXPECT_EQ(s.file_dlg_choose_image, dir / "kept");
    // A folder that no longer exists falls back: the logo folder to the desktop, the MP4 save
    // folder to the default save folder.
    EXPECT_EQ(s.file_dlg_choose_logo, dir / "desk");
    EXPECT_EQ(s.file_dlg_choose_save_mp4, dir / "prog/我的动态图");
    EXPECT_EQ(s.file_dlg_choose_import_file, dir / "desk");

    // Written back only at exit, together with the MP4 quality.
    s.file_dlg_choose_logo = dir / "kept";
    s.mp4_save_quality = 4;
    // save_at_exit writes the changed folder memory and the MP4 quality together.
    save_at_exit(store, s);
    EXPECT_EQ(store.read_text(kSettingsKey, "file_dlg_choose_logo", 260), dir / "kept");
    EXPECT_EQ(store.read_number(kSettingsKey, "mp4_save_quality"), 4);
}

TEST_F(SettingsTest, InstalledProgramKeepsSaveFolderUnderPictures) {
    folders.program_folder = "/usr/bin";
    Settings s = load_settings(store, folders);
    EXPECT_EQ(s.file_dlg_choose_save_gif, dir / "pics/我的动态图");
    EXPECT_TRUE(is_directory(dir / "pics/我的动态图"));
    // With /usr/bin as the program folder the default save folder moves under pictures, and
    // nothing is created in /usr/bin.
    EXPECT_FALSE(is_directory("/usr/bin/我的动态图"));
}

TEST_F(SettingsTest, NumbersOutOfRangeFallBackAndBackgroundColourFollows) {
    store.write_number(kSettingsKey, "gif_bg_fill_color", 3);
    store.write_number(kSettingsKey, "h264_profile", 7);
    store.write_number(kSettingsKey, "mp4_save_quality", 0);
    Settings s = load_settings(store, folders);
    // Fill 3 is kept and gives the background none; h264_profile 7 falls back to 2 and the stored
    // value is rewritten, while quality 0 falls back to 2 in memory.
    EXPECT_EQ(s.gif_bg_fill_color, 3);
    EXPECT_EQ(s.bg_color, "none");
    EXPECT_EQ(s.h264_profile, 2);
    EXPECT_EQ(store.read_number(kSettingsKey, "h264_profile"), 2);
    EXPECT_EQ(s.mp4_save_quality, 2);

    // Fill 0 maps to none like fill 3 above, 1 to white and 2 to black.
    EXPECT_EQ(bg_color_for_fill(0), "none");
    EXPECT_EQ(bg_color_for_fill(1), "#ffffff");
    EXPECT_EQ(bg_color_for_fill(2), "#000000");
}

TEST_F(SettingsTest, RecorderValuesAppearOnlyWhenTheRecorderOpens) {
    load_settings(store, folders);
    // load_settings leaves the recorder values out of the file; load_recorder_settings writes its
    // four defaults when it first runs.
    EXPECT_FALSE(store.read_number(kSettingsKey, "screen_record_file_format"));
    RecorderSettings r = load_recorder_settings(store);
    EXPECT_EQ(r.screen_record_jpg_compression_quality, 90);
    EXPECT_EQ(store.read_number(kSettingsKey, "screen_record_file_format"), 0);
    EXPECT_EQ(store.read_number(kSettingsKey, "screen_record_jpg_compression_quality"), 90);
    EXPECT_EQ(store.read_number(kSettingsKey, "screen_record_save_mouse_pointer"), 0);
    EXPECT_EQ(store.read_number(kSettingsKey, "screen_record_maximized_hide_caption"), 1);
}

TEST_F(SettingsTest, MenuWrites) {
    Settings s = load_settings(store, folders);
    // The menu text is stored exactly as given, 0.50 rather than 0.5; an unparsable text returns
    // false and the stored text stays as it was.
    EXPECT_TRUE(save_default_delay(store, s, "0.50"));
    EXPECT_FLOAT_EQ(s.gif_default_frame_delay, 0.5f);
    EXPECT_FALSE(save_default_delay(store, s, "soon"));
    EXPECT_EQ(store.read_text(kSettingsKey, "gif_default_frame_delay", 9), "0.50");

    TextMargins m;
    m.left = 0.25f;
    // 0.25 is stored as 2500 and reads back as 0.250001 through the added 0.000001 seen in
    // MarginFallbacks.
    EXPECT_TRUE(save_margins(store, s, m));
    EXPECT_EQ(store.read_number(kSettingsKey, "watermark_margin_left"), 2500);
    EXPECT_FLOAT_EQ(load_settings(store, folders).margins.left, 0.250001f);
}

TEST_F(SettingsTest, DelayTextsDoNotFollowTheLocale) {
    // The stored text as "%f" reads it in the "C" locale, whatever the
    // program's locale: a comma ends the number.
    struct Case {
        const char* stored;
        float delay;
    };
    // A leading space and an exponent are accepted; in 0,35 and 2,5 the comma ends the number,
    // giving 0 and 2, while abc and -0.5 fall back to 0.2.
    const Case cases[] = {{"0.35", 0.35f}, {"0.1", 0.1f},  {"1.25", 1.25f}, {"3", 3.0f},
                          {" .5", 0.5f},   {"1e-1", 0.1f}, {"0,35", 0.0f},  {"2,5", 2.0f},
                          {"abc", 0.2f},   {"-0.5", 0.2f}};
    // Each text is written first and then loaded, so what gets parsed is the stored text.
    auto read_all = [&] {
        std::vector<float> out;
        for (const Case& c : cases) {
            store.write_text(kSettingsKey, "gif_default_frame_delay", c.stored);
            out.push_back(load_settings(store, folders).gif_default_frame_delay);
        }
        return out;
    };
    // The menu's writes: its texts, and what a value typed into it stores.
    auto menu_writes = [&] {
        std::vector<std::pair<float, std::string>> out;
        Settings s = load_settings(store, folders);
        // Menu texts are stored as written, while typed values are formatted to two decimals
        // before storing.
        for (const char* text : {"0.1", "0.50", "2.25"}) {
            save_default_delay(store, s, text);
            out.emplace_back(
                s.gif_default_frame_delay,
                store.read_text(kSettingsKey, "gif_default_frame_delay", 9).value_or(""));
        }
        for (double typed : {0.456, 0.125, 2.0, 0.005, 12.3}) {
            save_typed_delay(store, s, typed);
            out.emplace_back(
                s.gif_default_frame_delay,
                store.read_text(kSettingsKey, "gif_default_frame_delay", 9).value_or(""));
        }
        return out;
    };
    const std::vector<float> in_c = read_all();
    for (size_t i = 0; i < in_c.size(); ++i) EXPECT_EQ(in_c[i], cases[i].delay) << cases[i].stored;
    const std::vector<std::pair<float, std::string>> menu_c = menu_writes();
    // Typed values as "%0.2f" writes them: rounded to the nearest (0.125 is
    // exact, a tie, kept even; the double nearest 0.005 lies above it).
    EXPECT_EQ(menu_c, (std::vector<std::pair<float, std::string>>{{0.1f, "0.1"},
                                                                  {0.5f, "0.50"},
                                                                  {2.25f, "2.25"},
                                                                  {0.46f, "0.46"},
                                                                  {0.12f, "0.12"},
                                                                  {2.0f, "2.00"},
                                                                  {0.01f, "0.01"},
                                                                  {12.3f, "12.30"}}));

    // Under the locale CommaLocale sets, the same reads and writes must give the same floats and
    // texts as in the C locale.
    lumivex::test::CommaLocale comma;
    ASSERT_TRUE(comma.ok()) << lumivex::test::kCommaLocale << " is missing";
    const std::vector<float> in_comma = read_all();
    for (size_t i = 0; i < in_c.size(); ++i)
        EXPECT_EQ(in_comma[i], cases[i].delay) << cases[i].stored;
    EXPECT_EQ(menu_writes(), menu_c);
}

TEST_F(SettingsTest, ServiceAddressComesFromTheEnvironmentFirst) {
    {
        // A non-empty LUMIVEX_SERVICE_URL wins over both the stored and the default address.
        lumivex::test::EnvGuard env("LUMIVEX_SERVICE_URL", "http://127.0.0.1:9");
        EXPECT_EQ(load_settings(store, folders).service_url, "http://127.0.0.1:9");
    }
    {
        // An empty variable counts as unset: the default is used until a stored value exists, and
        // a stored off is returned unchanged.
        lumivex::test::EnvGuard env("LUMIVEX_SERVICE_URL", "");
        EXPECT_EQ(load_settings(store, folders).service_url, kDefaultServiceUrl);
        store.write_text(kSettingsKey, "service_url", "off");
        EXPECT_EQ(load_settings(store, folders).service_url, "off");
    }
}

TEST(SiteHost, IsTheHostOfTheServiceAddress) {
    struct Case {
        const char* url;
        const char* host;
    };
    // The host is taken after the scheme and any user@ and before the path or query, and a port is
    // kept; with no scheme the text before the first slash is used; off and an empty address give
    // the default service's host.
    for (const Case& c : {Case{"http://www.lumivexgif.com", "www.lumivexgif.com"},
                          Case{"off", "www.lumivexgif.com"}, Case{"", "www.lumivexgif.com"},
                          Case{"http://127.0.0.1:9/", "127.0.0.1:9"},
                          Case{"https://user@example.test/base?x", "example.test"},
                          Case{"example.test/path", "example.test"}})
        EXPECT_EQ(lumivex::platform::site_host(c.url), c.host) << c.url;
}

TEST(SettingsTable, EveryValueOnceWithItsRules) {
    std::set<std::string> names;
    int at_exit = 0, recorder = 0;
    // Each name appears once; a number's default lies within lo and hi and it is read into a
    // Settings or recorder field; margins are never written when missing.
    for (const SettingEntry& e : settings_table()) {
        EXPECT_TRUE(names.insert(e.name).second) << e.name;
        if (e.kind == SettingKind::Number) {
            EXPECT_LE(e.lo, e.default_number) << e.name;
            EXPECT_GE(e.hi, e.default_number) << e.name;
            EXPECT_TRUE(e.number || e.recorder_number) << e.name;
        }
        if (e.kind == SettingKind::Margin) {
            EXPECT_FALSE(e.written_when_missing) << e.name;
        }
        at_exit += e.written == SettingWrite::AtExit;
        recorder += e.read == SettingRead::RecorderOpens;
    }
    // With the opt-in smaller GIF and the GIF size limit, never written unasked.
    EXPECT_EQ(names.size(), 25u);
    EXPECT_EQ(at_exit, 6);  // the five folder memories and the MP4 quality
    EXPECT_EQ(recorder, 4);
}

namespace {

// The ids of the checked entries, submenus included, in menu order.
void checked_ids(const std::vector<lumivex::platform::MenuEntry>& menu, std::vector<int>* out) {
    // Depth-first: an entry's own id comes before the ids in its submenu, so the order matches the
    // menu as shown.
    for (const auto& e : menu) {
        if (e.checked) out->push_back(e.id);
        checked_ids(e.items, out);
    }
}

}  // namespace

TEST(SettingsMenu, ChecksFollowTheSettings) {
    struct Case {
        int fill;
        float delay;
        int name, profile, gif_alert, mp4_alert, close;
        std::vector<int> checked;
        const char* other_delay;  // the extra delay entry, or ""
    };
    // Each case's checked list is compared in order, so both which entries are checked and their
    // order matter.
    for (const Case& c :
         {Case{1, 0.2f, 0, 2, 1, 1, 0, {35705, 35708, 35700, 35718, 35712, 35713, 35714}, ""},
          Case{3, 0.35f, 2, 0, 0, 1, 1, {35704, 35710, 35702, 35716, 35713, 35715}, "0.35秒"},
          Case{0, 0.1f, 1, 1, 0, 0, 0, {35703, 35707, 35701, 35717, 35714}, ""},
          Case{2, 1.0f, 0, 2, 1, 0, 0, {35706, 35710, 35700, 35718, 35712, 35714}, "1.00秒"}}) {
        Settings s;
        s.gif_bg_fill_color = c.fill;
        s.gif_default_frame_delay = c.delay;
        s.gif_default_file_name = c.name;
        s.h264_profile = c.profile;
        s.gif_completed_alert = c.gif_alert;
        s.mp4_completed_alert = c.mp4_alert;
        s.click_close_button_status = c.close;
        const std::vector<lumivex::platform::MenuEntry> menu = lumivex::platform::settings_menu(s);
        std::vector<int> got;
        checked_ids(menu, &got);
        EXPECT_EQ(got, c.checked) << c.delay;
        // menu[1] is the delay submenu; it has six entries only when the delay matches none of its
        // fixed choices, and the extra entry at index 3 shows the delay to two decimals and 秒, so
        // 1.0 gives 1.00秒.
        const auto& delays = menu[1].items;
        const bool has_other = delays.size() == 6;
        EXPECT_EQ(has_other, std::string(c.other_delay) != "") << c.delay;
        if (has_other) {
            EXPECT_EQ(delays[3].id, 35710);
            EXPECT_EQ(delays[3].text, c.other_delay);
        }
        // The delay submenu ends with a separator followed by entry 35711 in every case.
        EXPECT_TRUE(delays[delays.size() - 2].separator());
        EXPECT_EQ(delays.back().id, 35711);
    }
    // The opt-in smaller GIF: checked once chosen.
    Settings s;
    // Setting gif_smaller_file to 1 puts entry 35720 among the checked ids.
    s.gif_smaller_file = 1;
    std::vector<int> got;
    checked_ids(lumivex::platform::settings_menu(s), &got);
    EXPECT_NE(std::find(got.begin(), got.end(), 35720), got.end());
}

TEST(SettingsMenu, CommandsWriteAtOnce) {
    struct Case {
        int id;
        const char* name;  // the value written, or "" for none
        int value;
        bool dither_changed, dither_enabled, warning;
    };
    // The background fill commands report a dither change; fills 0 and 3 also enable dithering and
    // fill 3 adds a warning; 35710 writes nothing.
    for (const Case& c : {Case{35706, "gif_bg_fill_color", 2, true, false, false},
                          Case{35705, "gif_bg_fill_color", 1, true, false, false},
                          Case{35703, "gif_bg_fill_color", 0, true, true, false},
                          Case{35704, "gif_bg_fill_color", 3, true, true, true},
                          Case{35702, "gif_default_file_name", 2, false, false, false},
                          Case{35712, "gif_completed_alert", 0, false, false, false},
                          Case{35713, "mp4_completed_alert", 0, false, false, false},
                          Case{35720, "gif_smaller_file", 1, false, false, false},
                          Case{35715, "click_close_button_status", 1, false, false, false},
                          Case{35716, "h264_profile", 0, false, false, false},
                          Case{35717, "h264_profile", 1, false, false, false},
                          Case{35710, "", 0, false, false, false}}) {
        // A fresh folder for each case, so a read shows only what this one command wrote.
        TempDir dir;
        RegistryStore store(dir.path());
        Settings s;
        const SettingsCommand r = apply_settings_command(c.id, s, store);
        EXPECT_TRUE(r.handled) << c.id;
        EXPECT_EQ(r.dither_changed, c.dither_changed) << c.id;
        EXPECT_EQ(r.dither_enabled, c.dither_enabled) << c.id;
        EXPECT_EQ(!r.warning.empty(), c.warning) << c.id;
        if (std::string(c.name).empty()) {
            // For 35710 only the absence of gif_bg_fill_color is checked.
            EXPECT_FALSE(store.read_number(kSettingsKey, "gif_bg_fill_color")) << c.id;
            continue;
        }
        EXPECT_EQ(store.read_number(kSettingsKey, c.name), c.value) << c.id;
    }
    TempDir dir;
    RegistryStore store(dir.path());
    Settings s;
    // Commands update the in-memory Settings as well: fill 2 gives the black background at once.
    apply_settings_command(35706, s, store);
    EXPECT_EQ(s.bg_color, "#000000");
    apply_settings_command(35708, s, store);
    EXPECT_EQ(store.read_text(kSettingsKey, "gif_default_frame_delay", 64),
              std::optional<std::string>("0.2"));
    // Some commands write nothing and instead ask the caller to open a dialog; an id outside the
    // menu comes back as not handled.
    EXPECT_TRUE(apply_settings_command(35711, s, store).ask_default_delay);
    EXPECT_TRUE(apply_settings_command(35719, s, store).open_margins);
    EXPECT_FALSE(apply_settings_command(35107, s, store).handled);
}
