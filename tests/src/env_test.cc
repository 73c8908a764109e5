// The Env seam pays: faults injected where the calls used to go around every
// seam (the atomic replace of settings and key files, the catalogue's key
// check, the folder and agent locks) surface as results naming their file,
// and the folder lock's policy belongs to the Env it was given.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/agent/agent_lock.h"
#include "src/catalogue/database.h"
#include "src/catalogue/key_check.h"
#include "src/catalogue/sqlite_library.h"
#include "src/config/atomic_file.h"
#include "src/platform/durable_folder.h"
#include "src/platform/folder_lock.h"
#include "src/repository/local_repo.h"
#include "tests/src/mem_repo.h"
#include "tests/src/temp_dir.h"
#include "tests/src/watching_env.h"

namespace backup {
namespace {

using test::WatchingEnv;
using Call = WatchingEnv::Call;

TEST(AtomicFile, AFaultAnywhereBeforeTheRenameLeavesTheOldFileAndNamesThePath) {
    struct Case {
        const char* what;
        Call call;
        const char* path_part;
        int error;
    };
    const Case cases[] = {
        {"no room for the temporary", Call::open, "key.tmp", ENOSPC},
        {"disk full while writing", Call::pwrite, "key.tmp", ENOSPC},
        {"disk full on the flush", Call::fsync, "key.tmp", ENOSPC},
        {"the rename refused", Call::rename, "key.tmp", EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        dir.write("key", "old");
        WatchingEnv env;
        env.fail(c.call, c.path_part, c.error);
        const Status s = write_file_atomically(env, dir.file("key"), "new", 0600);
        EXPECT_EQ(s.code(), os_error);
        EXPECT_EQ(s.os_code(), c.error);
        EXPECT_NE(s.message().find(dir.file("key")), std::string::npos) << s.message();
        EXPECT_EQ(dir.read("key"), "old");
        EXPECT_FALSE(dir.exists("key.tmp"));
    }
}

TEST(AtomicFile, FlushesTheTemporaryBeforeTheRenameAndTheFolderAfterIt) {
    test::TempDir dir;
    WatchingEnv env;
    env.record(true);
    ASSERT_EQ(write_file_atomically(env, dir.file("f"), "content", 0600), ok);
    const std::string tmp = dir.file("f.tmp");
    const std::vector<std::string> durable_steps = {
        "fsync " + tmp, "rename " + tmp + " " + dir.file("f"), "fsync " + dir.path()};
    std::vector<std::string> seen;
    for (const std::string& call : env.calls())
        if (call.rfind("fsync", 0) == 0 || call.rfind("rename", 0) == 0) seen.push_back(call);
    EXPECT_EQ(seen, durable_steps);
    EXPECT_EQ(dir.read("f"), "content");
}

// A catalogue that the key opens, whose page 1 cannot be read: a disk error,
// never "does not open with this key".
TEST(KeyCheck, AReadErrorIsUnreadableNotAWrongKey) {
    test::TempDir dir;
    const std::string path = dir.file("backup.db");
    CatalogueKey key{};
    key[0] = 7;
    {
        const SqliteLibraryUse library;
        const Database db = open_database(path, &key, false);
        ASSERT_EQ(sqlite3_exec(db.get(), "CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
    }
    const PageCipher cipher(key);
    struct Case {
        const char* what;
        Call call;
        int error;  // 0: no fault
        KeyFit expected;
    };
    const Case cases[] = {
        {"sound", Call::pread, 0, KeyFit::fits},
        {"read error", Call::pread, EIO, KeyFit::unreadable},
        {"refused open", Call::open, EACCES, KeyFit::unreadable},
        {"gone", Call::open, ENOENT, KeyFit::no_pages},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WatchingEnv env;
        if (c.error != 0) env.fail(c.call, "backup.db", c.error);
        EXPECT_EQ(check_key(env, path, cipher), c.expected);
    }
}

TEST(FolderLockEnv, ThePolicyIsTheEnvsNotTheProcesss) {
    test::TempDir dir;
    FolderLock held(dir.path(), false);  // through Env::posix(), which waits
    WatchingEnv impatient;
    FolderLockPolicy no_wait;
    no_wait.wait = false;
    impatient.set_folder_lock_policy(no_wait);
    try {
        FolderLock second(impatient, dir.path(), false);
        FAIL() << "a held folder must be refused at once under a no-wait policy";
    } catch (const FolderBusy& busy) {
        EXPECT_EQ(busy.holder, getpid());
    }
    EXPECT_TRUE(Env::posix().folder_lock_policy().wait) << "the process's policy is untouched";
}

// A repository opened with an Env waits as that Env's policy says, whatever
// the process's is (here one that would say it waits, so a repository that
// forgot its Env fails instead of hanging).
TEST(FolderLockEnv, ARepositoryFollowsThePolicyOfItsEnv) {
    test::TempDir dir;
    const std::string locator = "file://" + dir.path();
    const rtl::U8String machine("123456789");
    LocalRepo(locator, false, test::test_installation_key(), machine, FolderUse::create);
    FolderLock held(dir.path(), false);
    struct ProcessPolicy {
        ProcessPolicy() {
            FolderLockPolicy telling;
            telling.on_wait = [](const std::string& folder, pid_t) {
                throw std::runtime_error("waited for " + folder + " under the process's policy");
            };
            Env::posix().set_folder_lock_policy(telling);
        }
        ~ProcessPolicy() { Env::posix().set_folder_lock_policy({}); }
    } process_policy;
    WatchingEnv impatient;
    FolderLockPolicy no_wait;
    no_wait.wait = false;
    impatient.set_folder_lock_policy(no_wait);
    EXPECT_THROW(LocalRepo(locator, true, test::test_installation_key(), machine, FolderUse::open,
                           impatient),
                 FolderBusy);
}

// Where a lock cannot be had for a reason other than another holder, the
// refusal names the file or folder and the system's reason.
TEST(FolderLockEnv, ALockThatFailsNamesItsFile) {
    test::TempDir dir;
    WatchingEnv env;
    env.fail(Call::lock, "/", ENOLCK);
    try {
        FolderLock lock(env, dir.path(), false);
        FAIL() << "the folder lock must fail";
    } catch (const Exception& e) {
        EXPECT_EQ(e.status().os_code(), ENOLCK);
        EXPECT_NE(e.status().message().find(dir.path()), std::string::npos)
            << e.status().message();
    }
    try {
        AgentLock agent(dir.path(), "test", env);
        FAIL() << "the agent lock must fail";
    } catch (const Exception& e) {
        EXPECT_EQ(e.status().os_code(), ENOLCK);
        EXPECT_NE(e.status().message().find(dir.file("agent.lock")), std::string::npos)
            << e.status().message();
    }
}

TEST(DurableFolder, AFolderThatCannotBeMadeIsNamed) {
    test::TempDir dir;
    WatchingEnv env;
    env.fail(Call::mkdir, "/b", ENOSPC);
    const Status s = make_folders_durably(env, dir.file("a/b/c"));
    EXPECT_EQ(s.code(), os_error);
    EXPECT_EQ(s.os_code(), ENOSPC);
    EXPECT_EQ(s.message(), "cannot create the folder " + dir.file("a/b"));
    EXPECT_TRUE(dir.exists("a"));
}

}  // namespace
}  // namespace backup
