// `stowbox-cli sync` end to end: a copy interrupted mid-way by a signal
// (asked to stop, or killed outright) leaves a sound copy with no backup
// half listed, the next run completes it, and it restores byte for byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "tests/src/temp_dir.h"
#include "tests/support/cli_harness.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

using test::Outcome;

class SyncCliTest : public test::CliHarness {
  protected:
    std::string copy = dir.file("copy");
    std::string copy_home = dir.file("copy-home");

    int interrupt_mid_copy(int signal);
    Outcome in_copy(const std::vector<std::string>& words) const;

    void expect_restored(const std::string& back) const {
        for (const auto& e : fs::recursive_directory_iterator(data)) {
            if (!e.is_regular_file()) continue;
            const std::string rel = fs::relative(e.path(), data).string();
            EXPECT_TRUE(dir.read(back + "/data/" + rel) == dir.read("data/" + rel)) << rel;
        }
    }

    // Packs are made at full size at once, so their size tells nothing of
    // the progress: a pause after the first one is in place (its data and
    // its first index) lands mid-copy.
    static bool has_pack(const std::string& folder) {
        std::error_code ec;
        return fs::exists(folder + "/0.pck", ec) && fs::exists(folder + "/0.idx", ec);
    }

    void write_data() {
        std::mt19937 gen(7);
        fs::create_directories(data + "/inner");
        for (int i = 0; i < 40; ++i) {
            std::string content(1 << 20, '\0');
            for (char& c : content) c = static_cast<char>(gen());
            std::ofstream(data + (i % 3 ? "/f" : "/inner/f") + std::to_string(i), std::ios::binary)
                << content;
        }
    }
};

// Sends SIGNAL to a sync that is really under way: frozen (SIGSTOP) the
// moment its first pack is in place, so it cannot end on its own before
// the signal; the run's wait status.
int SyncCliTest::interrupt_mid_copy(int signal) {
    const pid_t pid = spawn({"sync", "--to", copy, "--create"}, dir.file("sync.log"));
    EXPECT_GT(pid, 0);
    if (pid <= 0) return 0;
    int raw = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!has_pack(copy)) {
        if (waitpid(pid, &raw, WNOHANG) == pid) {
            ADD_FAILURE() << "the copy ended before its first pack was seen";
            return raw;
        }
        if (std::chrono::steady_clock::now() > limit) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // a poll, not a timed wait
    }
    kill(pid, SIGSTOP);
    // Reaped here only if it ended before the freeze: then nothing was stopped.
    EXPECT_EQ(waitpid(pid, &raw, WNOHANG), 0) << "the copy ended before the signal";
    kill(pid, signal);
    kill(pid, SIGCONT);
    EXPECT_EQ(waitpid(pid, &raw, 0), pid);
    return raw;
}

// The copy as a repository of its own, seen from a second home that shares
// this installation's keys.
Outcome SyncCliTest::in_copy(const std::vector<std::string>& words) const {
    if (!fs::exists(copy_home)) {
        fs::copy(home, copy_home, fs::copy_options::recursive);
        const Outcome opened = test::run_cli(copy_home, {"init", copy});
        EXPECT_EQ(opened.status, 0) << opened.out;
    }
    return test::run_cli(copy_home, words);
}

TEST_F(SyncCliTest, AStoppedCopySaysSoListsNothingHalfAndTheNextRunCompletesIt) {
    ASSERT_EQ(cli({"init", repo}).status, 0);
    write_data();
    ASSERT_EQ(cli({"backup", data}).status, 0);
    const int raw = interrupt_mid_copy(SIGINT);
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by a signal instead of stopping";
    EXPECT_EQ(WEXITSTATUS(raw), 130) << "a stopped copy says so";
    const std::string said = dir.read("sync.log");
    EXPECT_NE(said.find("stopping at the next item"), std::string::npos) << said;
    EXPECT_NE(said.find("the next run completes the copy"), std::string::npos) << said;

    // What was copied is sound, and no backup is listed there yet.
    const Outcome check = in_copy({"check"});
    EXPECT_EQ(check.status, 0) << check.out;
    const Outcome half = in_copy({"versions", data, "--json"});
    EXPECT_EQ(half.out.find('{'), std::string::npos) << half.out;

    const Outcome again = cli({"sync", "--to", copy});
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find("1 backups copied"), std::string::npos) << again.out;
    EXPECT_NE(cli({"sync", "--to", copy}).out.find("0 backups copied"), std::string::npos);
    const Outcome listed = in_copy({"versions", data, "--json"});
    EXPECT_NE(listed.out.find('{'), std::string::npos) << listed.out;
    const Outcome restored = in_copy({"restore", data, "--to", dir.file("back")});
    ASSERT_EQ(restored.status, 0) << restored.out;
    expect_restored("back");
}

TEST_F(SyncCliTest, AKilledCopyIsCompletedByTheNextRun) {
    ASSERT_EQ(cli({"init", repo}).status, 0);
    write_data();
    ASSERT_EQ(cli({"backup", data}).status, 0);
    const int raw = interrupt_mid_copy(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL);
    const Outcome again = cli({"sync", "--to", copy});
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_NE(cli({"sync", "--to", copy}).out.find("0 backups copied"), std::string::npos);
    // The copy on its own: sound, and the files come back byte for byte.
    ASSERT_EQ(cli({"init", copy}).status, 0);
    const Outcome check = cli({"check"});
    EXPECT_EQ(check.status, 0) << check.out;
    const Outcome restored = cli({"restore", data, "--to", dir.file("back")});
    ASSERT_EQ(restored.status, 0) << restored.out;
    expect_restored("back");
}

// The copy leaves out backups about to expire by global.xml's months, as
// the agent's copies do, not by the default three.
TEST_F(SyncCliTest, TheCopyCutoffIsTheStoredCleanMonths) {
    ASSERT_EQ(cli({"init", repo}).status, 0);
    fs::create_directories(data);
    std::ofstream(data + "/a.txt") << "kept";
    ASSERT_EQ(cli({"backup", data}).status, 0);
    // No months at all: every backup is about to expire, none is copied.
    std::ofstream(home + "/global.xml")
        << "<global>\n   <clean>\n      <expire_months>0</expire_months>\n"
           "      <interval>604800</interval>\n   </clean>\n</global>\n";
    const Outcome expiring = cli({"sync", "--to", copy, "--create"});
    ASSERT_EQ(expiring.status, 0) << expiring.out;
    EXPECT_NE(expiring.out.find("0 backups copied"), std::string::npos) << expiring.out;

    fs::remove(home + "/global.xml");  // the default months: the backup is copied
    const Outcome kept = cli({"sync", "--to", copy});
    ASSERT_EQ(kept.status, 0) << kept.out;
    EXPECT_NE(kept.out.find("1 backups copied"), std::string::npos) << kept.out;
}

}  // namespace
}  // namespace backup
