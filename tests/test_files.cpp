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
    EXPECT_EQ(file_size(dir / "missing"), -1);

    EXPECT_EQ(file_name_of("/a/b/c.png"), "c.png");
    EXPECT_EQ(file_name_of("c.png"), "c.png");
    EXPECT_EQ(file_name_of("/a/b/"), "");
    EXPECT_EQ(parent_of("/a/b.png"), "/a");
    EXPECT_EQ(parent_of("/b.png"), "/");
    EXPECT_EQ(join_path("/", "x"), "/x");
    EXPECT_EQ(join_path("/a/", "x"), "/a/x");
    EXPECT_EQ(strip_trailing_slashes("/a//"), "/a");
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
    ASSERT_TRUE(list_files(nullptr, dir.path() + "///", "*.*", all));
    ASSERT_EQ(all.size(), 4);  // "*.*" also takes names without a dot
    EXPECT_EQ(all.get(0), dir / "a.png");
    EXPECT_EQ(all.get(3), dir / "noext");

    PtrArray<std::string> png;
    ASSERT_TRUE(list_files(nullptr, dir.path(), "*.png", png));
    ASSERT_EQ(png.size(), 2);  // case-insensitive, and the folder is skipped
    EXPECT_EQ(png.get(1), dir / "b.PNG");

    PtrArray<std::string> none;
    EXPECT_FALSE(list_files(nullptr, dir / "missing", "", none));
    EXPECT_EQ(none.size(), 0);
}

TEST(Files, ListFilesInTheRootNamesChildrenWithOneSlash) {
    PtrArray<std::string> root;
    ASSERT_TRUE(list_files(nullptr, "/", "*", root));
    for (const std::string& p : root) EXPECT_EQ(p.rfind("//", 0), std::string::npos) << p;
}

class ListFilesLimit : public ::testing::Test {
  protected:
    // A file whose full path is `length` bytes, counted as GBK: the name mixes
    // Chinese characters (two bytes each) so the count is not the UTF-8 length.
    std::string make_file_of_length(const TempDir& dir, size_t length) {
        std::string base = dir.path() + "/";
        std::string name = "图";
        while (gbk_byte_length(base + name) + 1 < length) name += "a";
        if (gbk_byte_length(base + name) < length) name += "b";
        std::string path = base + name;
        EXPECT_EQ(gbk_byte_length(path), length);
        write_file(path, "x");
        return path;
    }
};

TEST_F(ListFilesLimit, PathOf259BytesIsListed) {
    TempDir dir;
    std::string path = make_file_of_length(dir, 259);
    PtrArray<std::string> out;
    ASSERT_TRUE(list_files(nullptr, dir.path(), "*.*", out));
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out.get(0), path);
}

TEST_F(ListFilesLimit, PathOf260BytesEndsTheProgramWithTheFileMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    std::string path = make_file_of_length(dir, 260);
    EXPECT_EQ(too_long_file_message(path),
              "软件因下列原因意外退出：\n文件路径长度大于 259 个字符！\n\n当前文件路径长度：260 "
              "个字符\n" +
                  path +
                  "\n\n解决方案：修改文件路径长度，使其长度不超过 259 "
                  "个字符。\n\n提示：一个英文字母占 1 个字符，一个汉字占 2 个字符。");
    EXPECT_EXIT(
        {
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            PtrArray<std::string> out;
            list_files(nullptr, dir.path(), "*.*", out);
        },
        ::testing::ExitedWithCode(255), "当前文件路径长度：260 个字符");
}

TEST(Files, OsReleaseNumbers) {
    struct Case {
        const char* release;
        int major, minor, build;
    };
    for (const Case& c : {Case{"6.1.0-18-amd64", 6, 1, 0}, Case{"5.15.153.1-microsoft", 5, 15, 153},
                          Case{"4.19", 4, 19, 0}, Case{"garbage", 0, 0, 0}}) {
        OsVersion v = parse_os_release(c.release);
        EXPECT_EQ(v.major, c.major) << c.release;
        EXPECT_EQ(v.minor, c.minor) << c.release;
        EXPECT_EQ(v.build, c.build) << c.release;
    }
    EXPECT_GT(os_version().major, 0);
}

TEST(Files, ShortcutIsAnExecutableDesktopLauncher) {
    TempDir dir;
    const std::string link = dir / "制作gif动态图.desktop";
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

    EXPECT_EQ(create_shortcut("", "", link, "", 5, "", "", 0), E_INVALIDARG_RESULT);
    EXPECT_EQ(create_shortcut("/bin/x", "", "", "", 5, "", "", 0), E_INVALIDARG_RESULT);
    EXPECT_EQ(create_shortcut("/bin/x", "", link, "", -1, "", "", 0), E_INVALIDARG_RESULT);
    EXPECT_EQ(create_shortcut("/bin/x", "", link, "", 5, "", "", -1), E_INVALIDARG_RESULT);
    EXPECT_LT(create_shortcut("/bin/x", "", dir / "missing/x.desktop", "", 5, "", "", 0), 0);
}

TEST(Files, RunAndSpawnPrograms) {
    auto out = run_capture({"/bin/echo", "hello"});
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "hello\n");
    EXPECT_FALSE(run_capture({"/bin/false"}));
    EXPECT_FALSE(run_capture({"/no/such/program"}));
    EXPECT_TRUE(spawn_detached({"/bin/true"}));
    EXPECT_FALSE(spawn_detached({"/no/such/program"}));
}

TEST(Files, FifoIsNeverWaitedFor) {
    lumivex::test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Nobody writes into it: a blocking open would never return.
    EXPECT_FALSE(lumivex::support::file_exists(dir / "fifo"));
    EXPECT_EQ(lumivex::support::file_size(dir / "fifo"), -1);
}

TEST(ChosenPath, LengthChecksOfTheChoosers) {
    using lumivex::support::chosen_path_message;
    const std::string folder = "/" + std::string(200, 'a');
    struct Case {
        std::string path;
        bool several;
        const char* starts;  // "" when accepted
        const char* advice;
    };
    const std::string long_name = std::string(259 - folder.size() - 1, 'b');
    const std::string too_long_name = long_name + "b";
    const std::string wide_folder = "/" + std::string(129, 'x') + std::string(43, 'y') + "图片" +
                                    std::string(81, 'z');  // 258 GBK bytes
    for (const Case& c :
         {Case{folder + "/" + long_name, false, "", ""},
          Case{folder + "/" + too_long_name, false,
               "文件路径长度不能大于 259 个字符！\n\n当前文件路径长度：260 个字符\n",
               "修改文件路径长度"},
          Case{folder + "/" + too_long_name, true, "文件路径长度不能大于 259 个字符！",
               "修改文件名称"},
          Case{wide_folder + "x/a.png", false,
               "文件夹路径长度不能大于 259 个字符！\n\n当前文件夹路径长度：260 个字符\n",
               "修改文件夹路径长度"},
          Case{wide_folder + "x/a.png", true, "文件夹路径长度不能大于", "修改文件夹名称"}}) {
        const std::string m = chosen_path_message(c.path, c.several);
        if (std::string(c.starts).empty()) {
            EXPECT_EQ(m, "") << c.path.size();
            continue;
        }
        EXPECT_EQ(m.rfind(c.starts, 0), 0u) << m;
        EXPECT_NE(m.find(c.advice), std::string::npos) << m;
        EXPECT_NE(m.find("使其长度不超过 259 个字符"), std::string::npos) << m;
    }
}
