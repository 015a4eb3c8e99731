/*
 * Checks the startup helpers: the case-sensitive test for running from an unpacked archive, how
 * the work folder is chosen and created, how fresh work file names are handed out, that
 * magick_start applies the program's configuration and resource ceilings, and how service page
 * addresses are built from Settings. choose_work_folder takes the program folder, the desktop
 * folder and a temp folder with a trailing slash, because results are plain joins such as temp +
 * "LumivexGifTemp". make_work_file_name depends on set_work_folder having been called, since every
 * name must start with that folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/folders.hpp"
#include "platform/magick_setup.hpp"
#include "platform/startup.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "tests/test_util.hpp"

using namespace lumivex::platform;
using lumivex::support::file_exists;
using lumivex::support::is_directory;
using lumivex::test::TempDir;

// An archive needs both a folder spelled exactly "Temp" with something after it and a "$" in the
// path. The last case shows the "$" may come before "Temp". The fourth fails because "Temp" is the
// final folder there.
TEST(Startup, ArchiveFolderTestIsCaseSensitive) {
    struct Case {
        const char* folder;
        bool archive;
    };
    for (const Case& c :
         {Case{"/home/u/Temp/$Rar1.123/app", true}, Case{"/home/u/temp/$Rar1.123/app", false},
          Case{"/home/u/Temp/Rar1/app", false}, Case{"/home/u/$x/Temp", false},
          Case{"/x$/Temp/y", true}}) {
        EXPECT_EQ(runs_from_archive(c.folder), c.archive) << c.folder;
    }
}

TEST(Startup, WorkFolderRule) {
    TempDir dir;
    const std::string temp = dir / "tmp/";
    lumivex::test::make_dirs(temp);
    lumivex::test::make_dirs(dir / "desk/app");
    lumivex::test::make_dirs(dir / "elsewhere/app");
    lumivex::test::make_dirs(dir / "blocked/app");
    // A plain file named "temp" takes the place the folder would need, so it cannot be created and
    // the rule must fall back to the temp-based folder.
    lumivex::test::write_file(dir / "blocked/app/temp", "a file where the folder would go");

    // On the desktop: the temp-based folder.
    EXPECT_EQ(choose_work_folder(dir / "desk/app", dir / "desk", temp), temp + "LumivexGifTemp");
    // The chosen folder is created as well as named.
    EXPECT_TRUE(is_directory(temp + "LumivexGifTemp"));
    // Elsewhere: "temp" beside the program, created.
    EXPECT_EQ(choose_work_folder(dir / "elsewhere/app", dir / "desk", temp),
              dir / "elsewhere/app/temp");
    EXPECT_TRUE(is_directory(dir / "elsewhere/app/temp"));
    // No "temp" can be made beside it, or the program is installed: temp-based.
    EXPECT_EQ(choose_work_folder(dir / "blocked/app", dir / "desk", temp), temp + "LumivexGifTemp");
    EXPECT_EQ(choose_work_folder("/usr/bin", dir / "desk", temp), temp + "LumivexGifTemp");
    // The installed case falls back without leaving a "temp" folder beside the program.
    EXPECT_FALSE(is_directory("/usr/bin/temp"));
}

TEST(Startup, WorkFileNamesAreFreshAndSkipExistingFiles) {
    TempDir dir;
    set_work_folder(dir.path());
    std::string a = make_work_file_name();
    std::string b = make_work_file_name();
    EXPECT_NE(a, b);
    // rfind with position 0 is a prefix check, so the name must lie directly under the work
    // folder.
    EXPECT_EQ(a.rfind(dir.path() + "/", 0), 0u);
    EXPECT_TRUE(lumivex::support::ends_with(a, ".png"));

    // "HH-MM-SS-<n>.png": make the next three names exist.
    std::string name(lumivex::support::file_name_of(b));
    // Names are 17 characters: an 8-character time stamp, a dash and a four-digit counter, then
    // ".png".
    ASSERT_EQ(name.size(), std::string("00-00-00-1001.png").size()) << name;
    std::string stamp = name.substr(0, 8);
    int n = std::atoi(name.substr(9).c_str());
    EXPECT_GE(n, 1001);
    for (int k = 1; k <= 3; ++k)
        lumivex::test::write_file(dir / (stamp + "-" + std::to_string(n + k) + ".png"), "x");
    std::string c = make_work_file_name();
    EXPECT_EQ(lumivex::support::file_size(c), 0);  // created, empty
    std::string c_name(lumivex::support::file_name_of(c));
    // Example: if b was 12-00-00-1002.png, the files 1003 to 1005 now exist, so c must be
    // 12-00-00-1006.png. If the clock has passed into a new second, c is <new stamp>-1003.png,
    // because the counter carries on rather than restarting.
    int want = c_name.substr(0, 8) == stamp ? n + 4 : n + 1;
    EXPECT_EQ(c_name.substr(9), std::to_string(want) + ".png");
    EXPECT_TRUE(lumivex::support::ends_with(make_work_file_name("jpg"), ".jpg"));
}

TEST(Startup, MagickRunsWithOurConfigurationAndPassesTheSelfTest) {
    magick_start(magick_config_folder(program_folder()));
    std::string message = "untouched";
    // On success the self test leaves the message string as it was.
    EXPECT_TRUE(magick_self_test(&message));
    EXPECT_EQ(message, "untouched");
    // Our policy's ceilings, lowered to what the machine has.
    const uint64_t have = machine_memory_bytes();
    ASSERT_GT(have, 0u);
    // 16ull << 30 is 16 GiB. On a machine with 8 GiB, the memory limit is expected to be 8 GiB.
    EXPECT_EQ(magick_memory_limit(), std::min<uint64_t>(have, 16ull << 30));
    // The 64 GiB disk ceiling is not lowered to fit the machine.
    EXPECT_EQ(magick_disk_limit(), 64ull << 30);
    EXPECT_TRUE(file_exists(magick_jpeg_coder_file()));
}

TEST(Startup, ServicePages) {
    Settings s;
    s.service_url = "http://127.0.0.1:8123";
    EXPECT_EQ(service_page(s, "unzip.html"), "http://127.0.0.1:8123/unzip.html");
    // "off" switches the pages off: service_page then returns an empty string instead of joining
    // the URL, a slash and the page name.
    s.service_url = "off";
    EXPECT_EQ(service_page(s, "unzip.html"), "");
}
