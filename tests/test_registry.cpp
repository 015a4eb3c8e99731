/*
 * Tests RegistryStore, which keeps each key as its own file under a folder (K.conf, with
 * K.conf.lock beside it) holding name=type:value lines, text as sz and numbers as dword. The cases
 * check that typed values round-trip, that text plus its terminating zero must fit the reader's
 * buffer, and the signed 32-bit range. They also cover refused names, that a failed write leaves
 * the old file whole, the mode a written file takes, merging by concurrent writer processes, kept
 * unknown lines, and refusal to write over an unreadable key file.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/registry.hpp"
#include "support/files.hpp"
#include "tests/test_util.hpp"

using lumivex::platform::RegistryStore;
using lumivex::test::file_names_in;
using lumivex::test::TempDir;

TEST(Registry, TypedValuesRoundTripAndMissingIsNullopt) {
    TempDir dir;
    RegistryStore store(dir / "cfg");
    // read_text yields nullopt, not an empty string, while the key's file does not exist; 260 is
    // the reader's buffer size in bytes.
    EXPECT_FALSE(store.read_text("K", "a", 260));  // no file yet
    ASSERT_TRUE(store.write_text("K", "a", "line1\nline2\\end=x"));
    ASSERT_TRUE(store.write_number("K", "n", -3));
    ASSERT_TRUE(store.write_text("K", "empty", ""));
    EXPECT_EQ(store.read_text("K", "a", 260), "line1\nline2\\end=x");
    EXPECT_EQ(store.read_number("K", "n"), -3);
    // An empty text needs room only for its terminating zero, so a buffer of 1 is enough and the
    // result is a present but empty string.
    EXPECT_EQ(store.read_text("K", "empty", 1), "");
    // A value of the other type reads as missing.
    EXPECT_FALSE(store.read_number("K", "a"));
    EXPECT_FALSE(store.read_text("K", "n", 260));
    // Keys are separate files.
    EXPECT_FALSE(store.read_number("Other", "n"));
    // Each key maps to its own file path, so a name written under K is not visible under Other.
    EXPECT_NE(store.key_file("K"), store.key_file("Other"));
}

TEST(Registry, TextMustFitTheBufferWithItsZero) {
    TempDir dir;
    RegistryStore store(dir.path());
    store.write_text("K", "d", "12345678");
    // Eight characters plus the terminating zero fill the 9-byte buffer exactly; nine need 10
    // bytes, so the next read yields nullopt rather than a cut string.
    EXPECT_EQ(store.read_text("K", "d", 9), "12345678");
    store.write_text("K", "d", "123456789");
    EXPECT_FALSE(store.read_text("K", "d", 9));
}

TEST(Registry, NumbersAreSigned32Bit) {
    TempDir dir;
    RegistryStore store(dir.path());
    store.write_number("K", "min", INT32_MIN);
    store.write_number("K", "max", INT32_MAX);
    EXPECT_EQ(store.read_number("K", "min"), INT32_MIN);
    EXPECT_EQ(store.read_number("K", "max"), INT32_MAX);
    // A hand-edited value out of range or not a number reads as missing.
    lumivex::test::write_file(store.key_file("K"),
                              "big=dword:4294967296\nbad=dword:12x\nok=dword:7\nnoise\n");
    // 4294967296 is 2^32, past the signed 32-bit range, and 12x has trailing characters, so both
    // read as missing; the nameless noise line does not stop ok from being read.
    EXPECT_FALSE(store.read_number("K", "big"));
    EXPECT_FALSE(store.read_number("K", "bad"));
    EXPECT_EQ(store.read_number("K", "ok"), 7);
}

TEST(Registry, RefusesNamesThatWouldBreakTheFile) {
    TempDir dir;
    RegistryStore store(dir.path());
    // A name containing = or a newline would split its line once written, a key with ../ would
    // point outside the folder, and an empty name is refused as well; each write returns false.
    EXPECT_FALSE(store.write_number("K", "a=b", 1));
    EXPECT_FALSE(store.write_number("K", "a\nb", 1));
    EXPECT_FALSE(store.write_number("../K", "a", 1));
    EXPECT_FALSE(store.write_number("K", "", 1));
}

TEST(Registry, FailedWriteLeavesTheOldFileIntact) {
    TempDir dir;
    RegistryStore store(dir.path());
    ASSERT_TRUE(store.write_number("K", "a", 1));
    // A file size limit below the file's makes every write fail, for root as
    // for anyone; the signal it raises would end the test.
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit small = old_limit;
    small.rlim_cur = 16;
    // SIGXFSZ is ignored before the limit is set, so a write past the limit fails with an error
    // the store can report instead of ending the process.
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool wrote_a = store.write_number("K", "a", 2);
    const bool wrote_b = store.write_number("K", "b", 3);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    // The limit and handler are restored before any expectation runs, so a failing check cannot
    // leave later tests under the 16-byte limit.
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(wrote_a);
    EXPECT_FALSE(wrote_b);
    // a still reads 1 and b never appears: each failed write left the earlier file content exactly
    // as it was.
    EXPECT_EQ(store.read_number("K", "a"), 1);
    EXPECT_FALSE(store.read_number("K", "b"));
    // Nothing half-written is left beside it.
    EXPECT_EQ(file_names_in(dir.path()), (std::vector<std::string>{"K.conf", "K.conf.lock"}));
    // With the limit lifted the same write succeeds, so nothing from the failed attempts blocks a
    // later write.
    EXPECT_TRUE(store.write_number("K", "b", 3));
}

TEST(Registry, WrittenFileTakesTheModeOfANewFile) {
    TempDir dir;
    RegistryStore store(dir.path());
    // With umask 027 a file created with mode 0666 gets 0640; the umask is restored before the
    // check so a failed assertion cannot leave it changed.
    const mode_t old_mask = ::umask(027);
    const bool wrote = store.write_number("K", "a", 1);
    ::umask(old_mask);
    ASSERT_TRUE(wrote);
    struct stat st {};
    ASSERT_EQ(::stat(store.key_file("K").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Two writer processes and a reader, all at once: every value of both writers
// lands, and the reader never sees a damaged or half-written file.
TEST(Registry, ConcurrentWritersNeverDamageTheFile) {
    TempDir dir;
    const std::string folder = dir / "cfg";
    constexpr int kWrites = 150;
    // Each writer runs in a forked child and ends with _exit, so it never returns into the test
    // framework; exit code 2 or 3 marks a failed number or text write.
    auto writer = [&](const char* prefix) {
        RegistryStore store(folder);
        for (int i = 0; i < kWrites; ++i) {
            if (!store.write_number("K", prefix + std::to_string(i), i)) _exit(2);
            // The shared text grows by one x per round, so every whole value is at least 200 x
            // characters and any cut or mixed file shows as a short or foreign text.
            if (!store.write_text("K", "shared", std::string(200 + static_cast<size_t>(i), 'x')))
                _exit(3);
        }
        _exit(0);
    };
    pid_t a = fork();
    if (a == 0) writer("a");
    pid_t b = fork();
    if (b == 0) writer("b");

    RegistryStore reader(folder);
    int reads = 0, bad = 0;
    for (;;) {
        int status;
        // Only writer a is polled without blocking; the loop reads once more after seeing it
        // finish, then stops, and b is waited for afterwards.
        bool a_done = waitpid(a, &status, WNOHANG) == a;
        if (a_done) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
        }
        auto shared = reader.read_text("K", "shared", 4096);
        ++reads;
        // Once written, the shared text is always one of the whole values.
        if (shared && (shared->size() < 200 || shared->find_first_not_of('x') != std::string::npos))
            ++bad;
        if (a_done) break;
    }
    int status;
    ASSERT_EQ(waitpid(b, &status, 0), b);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(bad, 0) << "after " << reads << " reads";
    // Every name from both processes is present, so each write kept the other process's earlier
    // lines rather than replacing the file with its own view.
    for (int i = 0; i < kWrites; ++i) {
        EXPECT_EQ(reader.read_number("K", "a" + std::to_string(i)), i);
        EXPECT_EQ(reader.read_number("K", "b" + std::to_string(i)), i);
    }
    // No temporary file is left behind.
    EXPECT_EQ(file_names_in(folder), (std::vector<std::string>{"K.conf", "K.conf.lock"}));
}

TEST(Registry, RewritesKeepLinesThisProgramDoesNotKnow) {
    TempDir dir;
    RegistryStore store(dir.path());
    lumivex::test::write_file(store.key_file("K"),
                              "# lumivexgif settings key; written by the program\n"
                              "# the user's own note\n"
                              "a=dword:1\n"
                              "later_version=qword:123456789012\n"
                              "b=dword:not a number\n"
                              "a line without a name\n");
    // The first rewrite must carry over the comment lines, the unknown qword type, the dword that
    // does not parse and the nameless line.
    ASSERT_TRUE(store.write_number("K", "c", 3));
    ASSERT_TRUE(store.write_text("K", "a", "text now"));
    const std::string text = lumivex::test::read_file(store.key_file("K"));
    for (const char* kept :
         {"# the user's own note\n", "later_version=qword:123456789012\n", "b=dword:not a number\n",
          "a line without a name\n", "c=dword:3\n", "a=sz:text now\n"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << " in\n" << text;
    // Giving a a text value replaced its number line instead of adding a second line for the same
    // name.
    EXPECT_EQ(text.find("a=dword:1"), std::string::npos);
    // Writing a value of a name we did not understand replaces its line.
    ASSERT_TRUE(store.write_number("K", "b", 7));
    EXPECT_EQ(store.read_number("K", "b"), 7);
    // b's unparsable line is gone once b is written, so a name matches its line even when its
    // value could not be read.
    EXPECT_EQ(lumivex::test::read_file(store.key_file("K")).find("not a number"),
              std::string::npos);
}

TEST(Registry, UnreadableFileIsNeverWrittenOver) {
    TempDir dir;
    RegistryStore store(dir.path());
    EXPECT_EQ(store.key_state("K"), RegistryStore::KeyState::Missing);
    store.write_number("K", "a", 1);
    EXPECT_EQ(store.key_state("K"), RegistryStore::KeyState::Readable);
    // Something that opens but cannot be read as the file: a folder in its place.
    RegistryStore other(dir / "other");
    // The key file's path is made a directory holding a file: something that opens but cannot be
    // read as a key file.
    lumivex::test::make_dirs(other.key_file("K"));
    lumivex::test::write_file(other.key_file("K") + "/inside", "x");
    std::string reason;
    EXPECT_EQ(other.key_state("K", &reason), RegistryStore::KeyState::Unreadable);
    EXPECT_FALSE(reason.empty());
    // An Unreadable key refuses writes, and the inside file shows the directory was neither
    // replaced nor emptied.
    EXPECT_FALSE(other.write_number("K", "a", 2));
    EXPECT_EQ(lumivex::test::read_file(other.key_file("K") + "/inside"), "x");
}

TEST(Registry, BuffersCountChineseCharactersAsTwoBytes) {
    TempDir dir;
    RegistryStore store(dir.path());
    // 91 Chinese characters: 182 bytes in the Chinese code page, 273 in UTF-8.
    std::string folder = "/";
    for (int i = 0; i < 91; ++i) folder += "图";
    // The slash plus 91 of these characters counts as 183 bytes, 184 with the zero, within 260;
    // counted as UTF-8 it would be 274 and the read would fail.
    store.write_text("K", "f", folder);
    EXPECT_EQ(store.read_text("K", "f", 260), folder);
    for (int i = 0; i < 39; ++i) folder += "图";  // 1 + 260 bytes: no longer fits
    store.write_text("K", "f", folder);
    // Now 1 + 260 bytes plus the zero exceed the 260-byte buffer, so the read gives nullopt
    // although the value was written.
    EXPECT_FALSE(store.read_text("K", "f", 260));
}
