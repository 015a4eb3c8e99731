/*
 * Checks the support layer's file helpers against real files in a temporary folder: existence,
 * size and folder tests, path splitting and joining, pattern listing with its order and length
 * limits, release-number parsing, desktop launcher text and files, and running child programs. The
 * listing tests create files first and then compare full paths, so they also fix how list_files
 * joins each child name to the folder it was given. The length tests go through the same message
 * builders the program shows. A death test then confirms that listing a folder past the limit ends
 * the process with status 255 and that message.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/files.hpp"
#include "support/text.hpp"
#include "tests/test_util.hpp"

using namespace lumivex::support;
using lumivex::test::TempDir;
using lumivex::test::write_file;

TEST(Files, TestsAndPathParts) {
    TempDir dir;
    const std::string f = dir / "a.txt";
    write_file(f, "12345");
    EXPECT_TRUE(file_exists(f));
    EXPECT_FALSE(file_exists(dir.path()));  // a folder is not a file
    EXPECT_FALSE(file_exists(dir / "missing"));
    EXPECT_TRUE(is_directory(dir.path()));
    EXPECT_FALSE(is_directory(f));
    EXPECT_EQ(file_size(f), 5);
    // -1 is the size reported for a path that cannot be read as a file.
    EXPECT_EQ(file_size(dir / "missing"), -1);

    EXPECT_EQ(file_name_of("/a/b/c.png"), "c.png");
    EXPECT_EQ(file_name_of("c.png"), "c.png");
    // A path ending in a slash has an empty last part, not the name of the folder before it.
    EXPECT_EQ(file_name_of("/a/b/"), "");
    EXPECT_EQ(parent_of("/a/b.png"), "/a");
    // The parent of a top-level entry is the root itself, not an empty string.
    EXPECT_EQ(parent_of("/b.png"), "/");
    EXPECT_EQ(join_path("/", "x"), "/x");
    EXPECT_EQ(join_path("/a/", "x"), "/a/x");
    EXPECT_EQ(strip_trailing_slashes("/a//"), "/a");
    // Only trailing slashes are removed, but a path made only of slashes keeps one so it still
    // names the root.
    EXPECT_EQ(strip_trailing_slashes("///"), "/");
}

TEST(Files, ListFilesSkipsFoldersMatchesPatternAndSorts) {
    TempDir dir;
    write_file(dir / "b.PNG", "x");
    write_file(dir / "a.png", "x");
    write_file(dir / "c.jpg", "x");
    write_file(dir / "noext", "x");
    ::mkdir((dir / "sub.png").c_str(), 0755);

    PtrArray<std::string> all;
    // The trailing slashes on the folder are dropped before children are joined, so each result
    // equals dir / name with a single separator.
    ASSERT_TRUE(list_files(nullptr, dir.path() + "///", "*.*", all));
    ASSERT_EQ(all.size(), 4);  // "*.*" also takes names without a dot
    // Results are sorted, with a.png first and noext last; the folder sub.png is left out.
    EXPECT_EQ(all.get(0), dir / "a.png");
    EXPECT_EQ(all.get(3), dir / "noext");

    PtrArray<std::string> png;
    ASSERT_TRUE(list_files(nullptr, dir.path(), "*.png", png));
    ASSERT_EQ(png.size(), 2);  // case-insensitive, and the folder is skipped
    // b.PNG sorts after a.png, so its upper-case extension changes neither the match nor the
    // order.
    EXPECT_EQ(png.get(1), dir / "b.PNG");

    PtrArray<std::string> none;
    // A missing folder returns false and leaves the output empty, even with an empty pattern.
    EXPECT_FALSE(list_files(nullptr, dir / "missing", "", none));
    EXPECT_EQ(none.size(), 0);
}

TEST(Files, ListFilesInTheRootNamesChildrenWithOneSlash) {
    PtrArray<std::string> root;
    ASSERT_TRUE(list_files(nullptr, "/", "*", root));
    // rfind at position 0 tests only the start, so no child of "/" may begin with "//".
    for (const std::string& p : root) EXPECT_EQ(p.rfind("//", 0), std::string::npos) << p;
}

// The system's limits, not a Windows path of 259: a 300-byte path and a name
// of 255 bytes are listed.
TEST(ListFilesLimit, LongPathsWithinTheSystemsLimitsAreListed) {
    TempDir dir;
    // A 250-byte folder name under the temporary folder, holding a 255-byte file name, keeps the
    // whole path below the system's path limit.
    const std::string folder = dir / std::string(250, 'f');
    lumivex::test::make_dirs(folder);
    const std::string path = folder + "/" + std::string(251, 'n') + ".png";  // a name of 255
    write_file(path, "x");
    ASSERT_GT(path.size(), 500u);
    PtrArray<std::string> out;
    ASSERT_TRUE(list_files(nullptr, folder, "*.*", out));
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out.get(0), path);
}

TEST(ListFilesLimit, AFolderPathPastTheSystemsLimitEndsTheProgramWithItsMessage) {
    // The threadsafe style re-executes the test binary for the child, which isolates the exit from
    // any threads in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string folder;
    while (folder.size() <= 4095) folder += "/" + std::string(200, 'd');
    // Each step adds 201 bytes, so 21 steps give 4221, the first length past 4095; rfind at 0
    // checks that the message begins with the whole expected text.
    const std::string m = too_long_folder_message(folder);
    EXPECT_EQ(m.rfind("软件因下列原因意外退出：\n文件夹路径太长：\n" + folder + "\n\n路径长度为 " +
                          std::to_string(folder.size()) + " 个字节，系统最多支持 4095 个字节。",
                      0),
              0u)
        << m;
    // The display variables are cleared inside the child, which must exit with status 255 and
    // write the limit sentence to standard error.
    EXPECT_EXIT(
        {
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            PtrArray<std::string> out;
            list_files(nullptr, folder, "*.*", out);
        },
        ::testing::ExitedWithCode(255), "系统最多支持 4095 个字节");
}

TEST(Files, OsReleaseNumbers) {
    struct Case {
        const char* release;
        int major, minor, build;
    };
    // A missing part reads as 0, text after the numbers is ignored, and a string with no numbers
    // gives 0.0.0.
    for (const Case& c : {Case{"6.1.0-18-amd64", 6, 1, 0}, Case{"5.15.153.1-microsoft", 5, 15, 153},
                          Case{"4.19", 4, 19, 0}, Case{"garbage", 0, 0, 0}}) {
        OsVersion v = parse_os_release(c.release);
        EXPECT_EQ(v.major, c.major) << c.release;
        EXPECT_EQ(v.minor, c.minor) << c.release;
        EXPECT_EQ(v.build, c.build) << c.release;
    }
    // The release of the running system must yield a positive major number.
    EXPECT_GT(os_version().major, 0);
}

TEST(Files, DesktopEntriesEscapeWhatTheSpecificationAsks) {
    lumivex::support::DesktopEntry e;
    e.name = "制作gif动态图";
    e.program = "/home/a b/100%/\"q\"/lumivexgif";
    e.arguments = "%F";
    e.folder = "/home/a b\\x";
    const std::string text = lumivex::support::desktop_entry_text(e);
    // Quoted, with '"' escaped and '%' doubled; the folder's backslash doubled.
    EXPECT_NE(text.find("\nExec=\"/home/a b/100%%/\\\\\"q\\\\\"/lumivexgif\" %F\n"),
              std::string::npos)
        << text;
    // The Path line only doubles the backslash; its space is left unquoted.
    EXPECT_NE(text.find("\nPath=/home/a b\\\\x\n"), std::string::npos) << text;
}

TEST(Files, ShortcutIsAnExecutableDesktopLauncher) {
    TempDir dir;
    const std::string link = dir / "制作gif动态图.desktop";
    // Only a successful write returns S_OK_RESULT; the checks below then read the launcher text
    // back and require the owner's execute bit on the file.
    EXPECT_EQ(create_shortcut("/opt/my app/lumivexgif", "", link, "", 5, "/opt/my app",
                              "/opt/my app/icon.png", 0),
              S_OK_RESULT);
    std::string text = lumivex::test::read_file(link);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("Name=制作gif动态图\n"), std::string::npos);
    // A path with a space is quoted.
    EXPECT_NE(text.find("Exec=\"/opt/my app/lumivexgif\"\n"), std::string::npos);
    EXPECT_NE(text.find("Path=/opt/my app\n"), std::string::npos);
    EXPECT_NE(text.find("Icon=/opt/my app/icon.png\n"), std::string::npos);
    EXPECT_EQ(text.find("Comment="), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(link.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    // An empty program or link path, or a negative fifth or last number, is rejected with
    // E_INVALIDARG_RESULT before anything is written.
    EXPECT_EQ(create_shortcut("", "", link, "", 5, "", "", 0), E_INVALIDARG_RESULT);
    EXPECT_EQ(create_shortcut("/bin/x", "", "", "", 5, "", "", 0), E_INVALIDARG_RESULT);
    EXPECT_EQ(create_shortcut("/bin/x", "", link, "", -1, "", "", 0), E_INVALIDARG_RESULT);
    EXPECT_EQ(create_shortcut("/bin/x", "", link, "", 5, "", "", -1), E_INVALIDARG_RESULT);
    // A link inside a folder that does not exist gives a negative result.
    EXPECT_LT(create_shortcut("/bin/x", "", dir / "missing/x.desktop", "", 5, "", "", 0), 0);
}

TEST(Files, RunAndSpawnPrograms) {
    // run_capture's result tests as true and holds standard output only when the program ran and
    // succeeded; both a false exit and a missing program leave it empty.
    auto out = run_capture({"/bin/echo", "hello"});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "hello\n");
    EXPECT_FALSE(run_capture({"/bin/false"}));
    EXPECT_FALSE(run_capture({"/no/such/program"}));
    // spawn_detached reports failure when the program cannot be started.
    EXPECT_TRUE(spawn_detached({"/bin/true"}));
    EXPECT_FALSE(spawn_detached({"/no/such/program"}));
}

TEST(Files, FifoIsNeverWaitedFor) {
    lumivex::test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Nobody writes into it: a blocking open would never return.
    EXPECT_FALSE(lumivex::support::file_exists(dir / "fifo"));
    // A fifo gets -1, the same as a missing path.
    EXPECT_EQ(lumivex::support::file_size(dir / "fifo"), -1);
}

TEST(ChosenPath, LengthChecksOfTheChoosersAreTheSystems) {
    using lumivex::support::chosen_path_message;
    // deep is cut to exactly 4096 bytes, one past the whole-path limit, and its 4095-byte prefix
    // is the longest path accepted.
    std::string deep;
    while (deep.size() < 4096) deep += "/" + std::string(200, 'd');
    deep.resize(4096);
    struct Case {
        std::string path;
        const char* says;  // "" when accepted
    };
    for (const Case& c : {
             // 图 takes three bytes in UTF-8, so 252 n's plus it make a 255-byte name and 253 make
             // 256.
             Case{"/" + std::string(150, 'a') + "/" + std::string(148, 'b'), ""},  // 300 bytes
             Case{"/tmp/" + std::string(252, 'n') + "图", ""},  // a name of 255 bytes
             Case{"/tmp/" + std::string(253, 'n') + "图",
                  "长度为 256 个字节，系统最多支持 255 个字节"},
             Case{deep.substr(0, 4095), ""},
             Case{deep, "路径长度为 4096 个字节，系统最多支持 4095 个字节"},
         }) {
        const std::string m = chosen_path_message(c.path);
        if (std::string(c.says).empty()) {
            EXPECT_EQ(m, "") << c.path.size();
            continue;
        }
        // A refusal starts with the fixed heading, then the path and a blank line, before the
        // reason.
        EXPECT_EQ(m.rfind("不能使用这个文件：\n" + c.path + "\n\n", 0), 0u) << m;
        EXPECT_NE(m.find(c.says), std::string::npos) << m;
    }
}
