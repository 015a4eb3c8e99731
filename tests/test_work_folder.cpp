// The work folder is the user's own, each instance works in a subfolder of its
// own, and work files are created exclusively, never through a link.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/recovery.hpp"
#include "platform/work_folder.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "tests/test_util.hpp"

using namespace lumivex::platform;
using lumivex::support::file_exists;
using lumivex::support::is_directory;
using lumivex::test::mode_of;
using lumivex::test::TempDir;

namespace {

bool is_link(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Another user's folder: only root can make one.
bool make_foreign_folder(const std::string& path) {
    if (::geteuid() != 0) return false;
    lumivex::test::make_dirs(path);
    return ::chown(path.c_str(), 65534, 65534) == 0;
}

// A process that holds the lock of `lock_file` until killed.
pid_t hold_lock(const std::string& lock_file) {
    // The child itself holds the lock (no helper program with children of its
    // own that could still hold a copy of the descriptor after the kill).
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::setpgid(0, 0);
        const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        for (;;) ::pause();
    }
    // Wait until the lock is really taken.
    for (int i = 0; i < 500; ++i) {
        int fd = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
            ::close(fd);
            if (taken) return pid;
        }
        ::usleep(10 * 1000);
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

}  // namespace

TEST(WorkFolder, PrivateFolderRefusesWhatOthersCouldControl) {
    TempDir dir;
    lumivex::test::make_dirs(dir / "mine");
    ::chmod((dir / "mine").c_str(), 0777);
    lumivex::test::make_dirs(dir / "target");
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    lumivex::test::write_file(dir / "file", "x");

    struct Case {
        const char* name;
        bool ok;
    };
    for (const Case& c : {Case{"new", true}, Case{"mine", true}, Case{"link", false},
                          Case{"file", false}, Case{"missing/deeper", false}}) {
        EXPECT_EQ(make_private_folder(dir / c.name), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(mode_of(dir / c.name), 0700u) << c.name;
        }
    }
    EXPECT_TRUE(is_link(dir / "link"));
    EXPECT_EQ(mode_of(dir / "target"), 0755u);  // a link's target is not touched

    if (!make_foreign_folder(dir / "foreign")) GTEST_SKIP() << "another user's folder needs root";
    EXPECT_FALSE(make_private_folder(dir / "foreign"));
}

TEST(WorkFolder, TempBasedFolderPlantedByOthersIsNotUsed) {
    TempDir dir;
    const std::string temp = dir / "tmp/";
    lumivex::test::make_dirs(temp);
    lumivex::test::make_dirs(dir / "desk/app");
    const std::string uid = std::to_string(::geteuid());

    // A link planted where the shared name would be.
    lumivex::test::make_dirs(dir / "elsewhere");
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (temp + "LumivexGifTemp").c_str()), 0);
    EXPECT_EQ(choose_work_folder(dir / "desk/app", dir / "desk", temp),
              temp + "LumivexGifTemp-" + uid);
    // The per-user name taken as well: a fresh folder of our own.
    ::rmdir((temp + "LumivexGifTemp-" + uid).c_str());
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (temp + "LumivexGifTemp-" + uid).c_str()), 0);
    const std::string fresh = choose_work_folder(dir / "desk/app", dir / "desk", temp);
    EXPECT_EQ(fresh.rfind(temp + "LumivexGifTemp-" + uid + "-", 0), 0u) << fresh;
    EXPECT_TRUE(is_directory(fresh));
    EXPECT_EQ(mode_of(fresh), 0700u);
    EXPECT_EQ(mode_of(dir / "elsewhere"), 0755u);

    // Another user's folder of the shared name.
    ::unlink((temp + "LumivexGifTemp").c_str());
    ::unlink((temp + "LumivexGifTemp-" + uid).c_str());
    if (!make_foreign_folder(temp + "LumivexGifTemp")) GTEST_SKIP() << "needs root";
    EXPECT_EQ(choose_work_folder(dir / "desk/app", dir / "desk", temp),
              temp + "LumivexGifTemp-" + uid);
    // And beside a program: another user's "temp" is not ours to use.
    lumivex::test::make_dirs(dir / "app");
    ASSERT_TRUE(make_foreign_folder(dir / "app/temp"));
    EXPECT_EQ(choose_work_folder(dir / "app", dir / "desk", temp), temp + "LumivexGifTemp-" + uid);
}

TEST(WorkFolder, InstanceFolderIsOwnAndEndedInstancesAreCleanedAway) {
    TempDir dir;
    const std::string base = dir / "work";
    ASSERT_TRUE(make_private_folder(base));
    // An instance that ended: its lock is free.
    lumivex::test::make_dirs(base + "/run-ended1");
    lumivex::test::write_file(base + "/run-ended1/.lock", "");
    lumivex::test::write_file(base + "/run-ended1/12-00-00-1001.png", "frame");
    // One without a lock never got going.
    lumivex::test::make_dirs(base + "/run-nolock");
    // A running one, and one still being set up.
    lumivex::test::make_dirs(base + "/run-alive1");
    lumivex::test::write_file(base + "/run-alive1/12-00-00-1001.png", "frame");
    lumivex::test::make_dirs(base + "/.new-start1");
    // A link under a run- name is never followed.
    lumivex::test::make_dirs(dir / "victim");
    lumivex::test::write_file(dir / "victim/keep.png", "keep");
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (base + "/run-link01").c_str()), 0);

    const pid_t holder = hold_lock(base + "/run-alive1/.lock");
    ASSERT_GT(holder, 0);

    const std::string mine = claim_instance_folder(base);
    ::kill(-holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(mine.rfind(base + "/run-", 0), 0u) << mine;
    EXPECT_EQ(mode_of(mine), 0700u);
    EXPECT_EQ(instance_folder(), mine);
    EXPECT_EQ(work_folder(), mine);
    EXPECT_FALSE(is_directory(base + "/run-ended1"));
    EXPECT_FALSE(is_directory(base + "/run-nolock"));
    EXPECT_TRUE(file_exists(base + "/run-alive1/12-00-00-1001.png"));
    EXPECT_TRUE(is_directory(base + "/.new-start1"));
    EXPECT_TRUE(file_exists(dir / "victim/keep.png"));

    // Our own folder is never taken for an ended one.
    EXPECT_EQ(remove_stale_instance_folders(base), 1);  // run-alive1, its holder gone
    EXPECT_TRUE(is_directory(mine));

    const std::string a = make_work_file_name("png");
    EXPECT_EQ(lumivex::support::parent_of(a), mine);
    lumivex::test::write_file(a, "frame");
    empty_instance_folder();
    EXPECT_FALSE(file_exists(a));
    EXPECT_TRUE(is_directory(mine));
    release_instance_folder();
    EXPECT_FALSE(is_directory(mine));
    EXPECT_EQ(instance_folder(), "");
}

TEST(WorkFolder, FileNamesAreCreatedExclusivelyNeverThroughALink) {
    TempDir dir;
    set_work_folder(dir.path());
    const std::string first = make_work_file_name("png");
    ASSERT_TRUE(file_exists(first));
    EXPECT_EQ(lumivex::support::file_size(first), 0);
    EXPECT_EQ(mode_of(first), 0600u);

    // Plant links at the next names: they are skipped, their target untouched.
    std::string name(lumivex::support::file_name_of(first));
    const std::string stamp = name.substr(0, 8);
    const int n = std::atoi(name.substr(9).c_str());
    lumivex::test::write_file(dir / "victim", "keep");
    for (int k = 1; k <= 3; ++k) {
        const std::string planted = dir / (stamp + "-" + std::to_string(n + k) + ".png");
        ASSERT_EQ(::symlink((dir / "victim").c_str(), planted.c_str()), 0);
    }
    const std::string next = make_work_file_name("png");
    EXPECT_FALSE(is_link(next));
    EXPECT_TRUE(file_exists(next));
    EXPECT_EQ(lumivex::test::read_file(dir / "victim"), "keep");
}

TEST(Recovery, AnEndedInstancesSessionIsOfferedOnceAndItsFolderWaitsForTheAnswer) {
    TempDir dir;
    const char* old_state = std::getenv("XDG_STATE_HOME");
    const std::string saved_state = old_state ? old_state : "";
    ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    const std::string base = dir / "work";
    ASSERT_TRUE(make_private_folder(base));
    lumivex::test::make_dirs(dir / "state/lumivexgif");
    // Ended with a session to recover, ended without one, and running with one.
    for (const char* n : {"run-ended1", "run-ended2", "run-alive1"}) {
        lumivex::test::make_dirs(base + "/" + n);
        lumivex::test::write_file(base + "/" + n + "/.lock", "");
    }
    lumivex::test::write_file(base + "/run-ended1/12-00-00-1001.png", "frame");
    for (const char* n : {"run-ended1", "run-alive1"})
        lumivex::test::write_file(recovery_file_for(base + "/" + n), "{}");
    // A file set aside earlier is never offered again.
    lumivex::test::write_file(
        dir / "state/lumivexgif/recovery-run-old-20260101-000000.damaged.lvproj", "{");
    const pid_t alive = hold_lock(base + "/run-alive1/.lock");
    ASSERT_GT(alive, 0);

    EXPECT_EQ(remove_stale_instance_folders(base), 1);
    EXPECT_FALSE(file_exists(base + "/run-ended2"));
    EXPECT_TRUE(file_exists(base + "/run-ended1/12-00-00-1001.png"));
    {
        std::vector<LeftRecovery> left = take_left_recoveries(base);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].folder(), base + "/run-ended1");
        EXPECT_EQ(left[0].file(), dir / "state/lumivexgif/recovery-run-ended1.lvproj");
        // Taken: a second start meanwhile neither takes it nor cleans its folder away.
        EXPECT_TRUE(take_left_recoveries(base).empty());
        ::unlink(left[0].file().c_str());
        EXPECT_EQ(remove_stale_instance_folders(base), 0);
        lumivex::test::write_file(left[0].file(), "{}");

        // Its frames move over, keeping their names where they are free.
        lumivex::test::make_dirs(dir / "mine");
        lumivex::test::write_file(dir / "mine/12-00-00-1001.png", "ours");
        const std::string moved =
            move_into_folder(base + "/run-ended1/12-00-00-1001.png", dir / "mine");
        EXPECT_EQ(moved, dir / "mine/12-00-00-1001-1.png");
        EXPECT_EQ(lumivex::test::read_file(moved), "frame");
        EXPECT_EQ(lumivex::test::read_file(dir / "mine/12-00-00-1001.png"), "ours");

        const std::string aside = left[0].set_aside();
        EXPECT_NE(aside.find("recovery-run-ended1-"), std::string::npos) << aside;
        EXPECT_TRUE(lumivex::support::ends_with_nocase(aside, ".damaged.lvproj")) << aside;
        EXPECT_TRUE(file_exists(aside));
        left[0].discard();
        EXPECT_FALSE(file_exists(base + "/run-ended1"));
    }
    EXPECT_TRUE(take_left_recoveries(base).empty());
    ::kill(-alive, SIGKILL);
    ::waitpid(alive, nullptr, 0);
    // Its instance gone, the running one's session is offered now.
    std::vector<LeftRecovery> left = take_left_recoveries(base);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].folder(), base + "/run-alive1");
    if (old_state)
        ::setenv("XDG_STATE_HOME", saved_state.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}
