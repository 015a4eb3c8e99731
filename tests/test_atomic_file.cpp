// Replacing a file all at once: the earlier file or the complete new one,
// never a part, and nothing left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/atomic_file.hpp"
#include "support/files.hpp"
#include "support/pending_files.hpp"
#include "support/problems.hpp"
#include "tests/test_util.hpp"

using lumivex::support::AtomicFile;
using lumivex::support::write_atomically;
using lumivex::test::file_names_in;
using lumivex::test::mode_of;
using lumivex::test::read_file;
using lumivex::test::TempDir;
using lumivex::test::write_file;

namespace {}  // namespace

TEST(AtomicFile, ReplacesTheFileAndLeavesNothingElse) {
    TempDir dir;
    const std::string path = dir / "out.gif";
    write_file(path, "the earlier, longer content");
    std::string reason;
    // The shorter content leaves no tail of the longer earlier file.
    ASSERT_TRUE(write_atomically(path, "new", &reason)) << reason;
    EXPECT_EQ(read_file(path), "new");
    // Only out.gif remains, so no temporary file was left behind.
    EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{"out.gif"});

    // A file that was not there before.
    ASSERT_TRUE(write_atomically(dir / "fresh", std::string(100000, 'x'), &reason)) << reason;
    EXPECT_EQ(read_file(dir / "fresh"), std::string(100000, 'x'));
}

TEST(AtomicFile, ANewFileFollowsTheUmaskAReplacedOneKeepsItsMode) {
    TempDir dir;
    const std::string path = dir / "f";
    // The file is removed first so each write creates it. For example, 0666 & ~027 = 0640, ~002
    // gives 0664 and ~077 gives 0600.
    for (const mode_t mask : {mode_t{027}, mode_t{002}, mode_t{077}}) {
        ::unlink(path.c_str());
        const mode_t old_mask = ::umask(mask);
        EXPECT_EQ(lumivex::support::process_umask(), mask);
        const bool ok = write_atomically(path, "new", nullptr);
        ::umask(old_mask);
        ASSERT_TRUE(ok);
        EXPECT_EQ(mode_of(path), 0666u & ~mask) << std::oct << mask;
    }
    // The user's choice of mode survives a replace: a read-only file the user
    // agreed to replace stays read-only, a private one private.
    for (const mode_t kept : {mode_t{0444}, mode_t{0600}, mode_t{0640}}) {
        ::chmod(path.c_str(), kept);
        // A 0444 file can still be replaced, because renaming over it depends on the folder's
        // permissions, not the file's.
        ASSERT_TRUE(write_atomically(path, "newer", nullptr));
        EXPECT_EQ(mode_of(path), kept) << std::oct << kept;
        EXPECT_EQ(read_file(path), "newer");
    }
}

TEST(AtomicFile, FolderThatIsAFileFailsWithTheReason) {
    TempDir dir;
    write_file(dir / "plain", "x");
    std::string reason;
    // The reasons are the user's words, not the system's English.
    EXPECT_FALSE(write_atomically(dir / "plain/out.gif", "new", &reason));
    // A path through a regular file fails with ENOTDIR, a missing folder with ENOENT, and each
    // reason is that errno's user text.
    EXPECT_EQ(reason, lumivex::support::errno_reason(ENOTDIR, true));
    EXPECT_FALSE(write_atomically(dir / "missing/out.gif", "new", &reason));
    EXPECT_EQ(reason, lumivex::support::errno_reason(ENOENT, true));
    EXPECT_NE(reason.find("文件夹不存在"), std::string::npos) << reason;
    EXPECT_EQ(read_file(dir / "plain"), "x");
    // The blocking file is untouched and nothing else appeared.
    EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{"plain"});
}

TEST(AtomicFile, FailedWriterKeepsTheEarlierFile) {
    TempDir dir;
    const std::string path = dir / "out.mp4";
    write_file(path, "earlier");
    std::string seen;
    unsigned seen_mode = 0;
    std::string reason;
    // The writer gets the temporary AtomicFile and the reason slot. Returning false aborts, and
    // the reason it set is passed out unchanged.
    const bool ok = write_atomically(
        path,
        [&](AtomicFile& file, std::string* why) {
            seen = file.path();
            EXPECT_TRUE(file.write("half of it", why));
            seen_mode = mode_of(file.path());
            *why = "the encoder gave up";
            return false;
        },
        &reason, ".mp4");
    EXPECT_FALSE(ok);
    EXPECT_EQ(reason, "the encoder gave up");
    EXPECT_EQ(read_file(path), "earlier");
    // It was written beside the target, hidden and private.
    EXPECT_EQ(lumivex::support::parent_of(seen), dir.path());
    const std::string name(lumivex::support::file_name_of(seen));
    // rfind at position 0 is a starts-with test: the temporary name begins with a dot and the
    // target's name and ends with the given suffix.
    EXPECT_EQ(name.rfind(".out.mp4.", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".mp4");
    EXPECT_EQ(seen_mode, 0600u);
    EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{"out.mp4"});
}

TEST(AtomicFile, RenameOntoAFolderFailsAndCleansUp) {
    TempDir dir;
    lumivex::test::make_dirs(dir / "taken");
    write_file(dir / "taken/inside", "x");
    std::string reason;
    // Renaming over a non-empty folder fails with EISDIR.
    EXPECT_FALSE(write_atomically(dir / "taken", "new", &reason));
    EXPECT_EQ(reason, lumivex::support::errno_reason(EISDIR, true));
    EXPECT_EQ(read_file(dir / "taken/inside"), "x");
    // The listing shows nothing, so the temporary file is gone and the folder's content was kept.
    EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{});
}

TEST(AtomicFile, WriterByNameAndUncommittedFileGoesAway) {
    TempDir dir;
    const std::string path = dir / "out.gif";
    write_file(path, "earlier");
    std::string temp;
    {
        AtomicFile file;
        std::string reason;
        // An empty suffix; the file is created but not yet in place.
        ASSERT_TRUE(file.create(path, "", &reason)) << reason;
        temp = file.path();
        // A writer that opens the file by its name, as the image and video
        // libraries do.
        write_file(temp, "written by name");
        ASSERT_TRUE(lumivex::support::file_exists(temp));
    }
    // Leaving scope without commit removes the temporary file and keeps the target.
    EXPECT_FALSE(lumivex::support::file_exists(temp));
    EXPECT_EQ(read_file(path), "earlier");

    AtomicFile file;
    std::string reason;
    ASSERT_TRUE(file.create(path, "", &reason)) << reason;
    write_file(file.path(), "written by name");
    ASSERT_TRUE(file.commit(&reason)) << reason;
    // After commit, path() is empty because the temporary file is now the target.
    EXPECT_EQ(file.path(), "");
    EXPECT_EQ(read_file(path), "written by name");
    EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{"out.gif"});
}

// What a second Ctrl+C removes includes the file being written.
TEST(AtomicFile, TemporaryFileIsOnThePendingList) {
    TempDir dir;
    const std::string path = dir / "out.gif";
    std::string reason;
    bool gone = false;
    EXPECT_FALSE(write_atomically(
        path,
        [&](AtomicFile& file, std::string*) {
            // Returns early if the temporary file does not exist, so gone can only become true by
            // the removal below.
            if (!lumivex::support::file_exists(file.path())) return false;
            lumivex::support::remove_pending_files_now();
            gone = !lumivex::support::file_exists(file.path());
            return false;
        },
        &reason));
    EXPECT_TRUE(gone);
    // A committed file is off the list again.
    ASSERT_TRUE(write_atomically(path, "kept", &reason)) << reason;
    // Removing pending files now must not touch the committed target.
    lumivex::support::remove_pending_files_now();
    EXPECT_EQ(read_file(path), "kept");
}

TEST(AtomicFile, LongNamesAreCutWithoutSplittingACharacter) {
    TempDir dir;
    std::string name;
    // 83 characters of three bytes each make 249 bytes; with "x.gif" the name is 254. The dot
    // prefix and the seven-byte random tail would pass 255, so the name must be cut.
    for (int i = 0; i < 83; ++i) name += "图";  // 249 bytes
    name += "x.gif";
    std::string seen;
    std::string reason;
    ASSERT_TRUE(write_atomically(
        dir / name,
        [&](AtomicFile& file, std::string* why) {
            seen = std::string(lumivex::support::file_name_of(file.path()));
            return file.write("gif", why);
        },
        &reason))
        << reason;
    // ".", the cut name, ".XXXXXX": whole 3-byte characters of the name.
    ASSERT_LE(seen.size(), 255u);
    ASSERT_GT(seen.size(), 8u);
    // Strips the leading dot and the trailing seven bytes to leave the cut name, which must be a
    // whole-character prefix of the original.
    const std::string cut = seen.substr(1, seen.size() - 8);
    EXPECT_EQ(name.rfind(cut, 0), 0u);
    EXPECT_EQ(cut.size() % 3, 0u) << cut.size();
    EXPECT_GT(cut.size(), 200u);
    EXPECT_EQ(read_file(dir / name), "gif");
}

// Two processes replacing one file over and over while a third reads it: the
// reader always finds one writer's whole content, and the last one wins.
TEST(AtomicFile, ConcurrentWritersNeverMix) {
    TempDir dir;
    const std::string path = dir / "shared";
    const size_t size = 256 * 1024;
    write_file(path, std::string(size, 'a'));
    // Each child does 40 replaces and leaves by _exit, so it skips destructors and atexit handlers
    // such as TempDir cleanup; status 2 means a write failed.
    auto writer = [&](char c) {
        const std::string content(size, c);
        for (int i = 0; i < 40; ++i)
            if (!write_atomically(path, content, nullptr)) _exit(2);
        _exit(0);
    };
    const pid_t a = ::fork();
    // The child runs writer, which never returns, so only the parent forks b.
    if (a == 0) writer('a');
    const pid_t b = ::fork();
    if (b == 0) writer('b');

    int reads = 0, mixed = 0;
    for (;;) {
        int status = 0;
        // The exit check comes before the read, so at least one read happens after a has finished.
        const bool a_done = ::waitpid(a, &status, WNOHANG) == a;
        const std::string got = read_file(path);
        ++reads;
        // Mixed means a wrong size or more than one distinct byte.
        if (got.size() != size || got.find_first_not_of(got[0]) != std::string::npos) ++mixed;
        if (a_done) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            break;
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(b, &status, 0), b);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(mixed, 0) << "after " << reads << " reads";
    const std::string last = read_file(path);
    EXPECT_TRUE(last == std::string(size, 'a') || last == std::string(size, 'b'));
    // Neither writer left a temporary file.
    EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{"shared"});
}
