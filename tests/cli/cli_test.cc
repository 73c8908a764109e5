// stowbox-cli end to end, as a user runs it, on real folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "src/config/identity_file.h"
#include "src/folder_lock.h"
#include "src/local_repo.h"
#include "src/repository.h"
#include "src/sha.h"
#include "tests/src/temp_dir.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status;
    std::string out;  // stdout and stderr together
};

std::string quote(const std::string& word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class CliTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::string home = dir.file("home");
    std::string repo = dir.file("repo");
    std::string data = dir.file("data");

    Outcome cli(const std::vector<std::string>& words) {
        std::string command = std::string(STOWBOX_CLI) + " --home " + quote(home);
        for (const std::string& w : words) command += " " + quote(w);
        command += " 2>&1";
        Outcome o{0, ""};
        FILE* pipe = popen(command.c_str(), "r");
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) o.out.append(buf, n);
        const int raw = pclose(pipe);
        o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return o;
    }
    Outcome ok_cli(const std::vector<std::string>& words) {
        Outcome o = cli(words);
        EXPECT_EQ(o.status, 0) << o.out;
        return o;
    }
    void write(const std::string& path, const std::string& content) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string random_bytes(size_t n, unsigned seed) {
        std::mt19937 gen(seed);
        std::string s(n, '\0');
        for (char& c : s) c = static_cast<char>(gen());
        return s;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Every file under `root` with its content, by relative path.
    static std::map<std::string, std::string> snapshot(const std::string& root) {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            const std::string rel = fs::relative(e.path(), root).string();
            files[rel] = e.is_directory() ? std::string("<dir>") : read(e.path().string());
        }
        return files;
    }
    std::vector<std::string> version_ids(const std::string& path) {
        const Outcome o = ok_cli({"versions", path, "--json"});
        std::vector<std::string> ids;
        const std::regex id(R"re("id": "([0-9a-f]{64})")re");
        for (std::sregex_iterator it(o.out.begin(), o.out.end(), id), end; it != end; ++it)
            ids.push_back((*it)[1]);
        return ids;
    }
};

TEST_F(CliTest, BackUpChangeBackUpAndRestoreEachVersionByteForByte) {
    ok_cli({"init", repo});
    write(data + "/notes.txt", "first notes\n");
    write(data + "/empty", "");
    write(data + "/deep/er/big.bin", random_bytes(9 << 20, 1));
    fs::create_directories(data + "/empty-folder");
    EXPECT_NE(ok_cli({"backup", data, "--note", "one"}).out.find("backup "), std::string::npos);
    const auto first = snapshot(data);

    write(data + "/notes.txt", "second notes, longer than the first\n");
    write(data + "/added.txt", "new");
    fs::remove(data + "/empty");
    std::string big = read(data + "/deep/er/big.bin");
    big[5 << 20] ^= 1;
    write(data + "/deep/er/big.bin", big);
    ok_cli({"backup", data});
    const auto second = snapshot(data);
    EXPECT_NE(ok_cli({"backup", data}).out.find("nothing changed"), std::string::npos);

    const std::vector<std::string> ids = version_ids(data);
    ASSERT_EQ(ids.size(), 2u);
    const std::string json = ok_cli({"versions", data, "--json"}).out;
    const bool first_listed_first = json.find("\"one\"") < json.find(ids[1]);
    const std::map<std::string, std::string>* expected[] = {first_listed_first ? &first : &second,
                                                            first_listed_first ? &second : &first};
    for (size_t i = 0; i < 2; ++i) {
        const std::string target = dir.file("out" + std::to_string(i));
        ok_cli({"restore", data, "--to", target, "--version", ids[i].substr(0, 10)});
        // Compared by equality only: a failure must not print megabytes.
        const auto restored = snapshot(target + "/data");
        std::string differences;
        for (const auto& [name, content] : *expected[i])
            if (!restored.count(name) || restored.at(name) != content) differences += " " + name;
        for (const auto& [name, content] : restored)
            if (!expected[i]->count(name)) differences += " +" + name;
        EXPECT_EQ(differences, "") << "version " << i;
    }
    const std::string listing = ok_cli({"ls", data, ids[1].substr(0, 8), "deep/er"}).out;
    EXPECT_NE(listing.find("big.bin"), std::string::npos) << listing;
    EXPECT_NE(ok_cli({"find", "*.txt"}).out.find(data + "/added.txt"), std::string::npos);
    EXPECT_NE(ok_cli({"check"}).out.find("no problems found"), std::string::npos);
}

TEST_F(CliTest, RefusalsAreClearAndNonZero) {
    ok_cli({"init", repo});
    write(data + "/a", "a");
    ok_cli({"backup", data});
    struct Case {
        std::vector<std::string> words;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"init", "relative/path"}, 2, "absolute"},
        {{"restore", data, "--to", repo}, 1, "repository folder"},
        {{"restore", data}, 2, "--to"},
        {{"find", "a:b"}, 1, "要搜索的文件名中不能包含以字符"},
        {{"versions", dir.file("never")}, 1, "no stored version"},
        {{"backup", dir.file("missing")}, 1, "no such file"},
        {{"clean", "--months", "0"}, 2, "--months"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"tasks", "remove", dir.file("x")}, 1, "not a backup task"},
    };
    for (const Case& c : cases) {
        const Outcome o = cli(c.words);
        EXPECT_EQ(o.status, c.status) << c.words[0] << ": " << o.out;
        EXPECT_NE(o.out.find(c.says), std::string::npos) << c.words[0] << ": " << o.out;
    }
}

TEST_F(CliTest, CheckNamesTheBackupAndPathOfAFlippedByteAndOfAMissingObject) {
    ok_cli({"init", repo});
    const std::string first = random_bytes(100000, 2), second = random_bytes(50000, 3);
    write(data + "/first.bin", first);
    write(data + "/second.bin", second);
    ok_cli({"backup", data});
    const std::string first_id = to_hex(sha256(first)), second_id = to_hex(sha256(second));

    // The first object of the pack is one of the two leaves: damage an early block of it.
    std::string pack = read(repo + "/0.pck");
    pack[1000] ^= 0x20;
    write(repo + "/0.pck", pack);
    Outcome o = cli({"check"});
    EXPECT_EQ(o.status, 1) << o.out;
    const std::regex damaged("damaged object ([0-9a-f]{64})\\n    breaks [0-9]+ " + data +
                             " [-0-9: ]+: " + data + "/(first|second)\\.bin");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(o.out, m, damaged)) << o.out;
    EXPECT_EQ(m[1].str(), m[2].str() == "first" ? first_id : second_id);
    pack[1000] ^= 0x20;
    write(repo + "/0.pck", pack);
    EXPECT_EQ(cli({"check"}).status, 0);

    {
        const InstallationIdentity me = load_identity(home);
        LocalRepo local(file_locator(repo), false, me.key, me.machine);
        Id id;
        ASSERT_TRUE(from_hex(second_id, id));
        ASSERT_EQ(local.remove(id), ok);
        local.commit();
    }
    o = cli({"check", "--headers-only"});
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_NE(o.out.find("missing object " + second_id + "\n    breaks"), std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find(data + "/second.bin"), std::string::npos) << o.out;
}

TEST_F(CliTest, NoWaitFailsAtOnceWhileAnotherProcessHoldsTheFolder) {
    ok_cli({"init", repo});
    write(data + "/a", "a");
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    if (child == 0) {
        FolderLock hold(repo, false);
        char b = 1;
        if (::write(ready[1], &b, 1) != 1) _exit(2);
        // Held until the waiting command has surely started, however slow
        // the machine (or the sanitizer build) makes the first one.
        if (::read(go[0], &b, 1) != 1) _exit(2);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        _exit(0);
    }
    char b;
    ASSERT_EQ(::read(ready[0], &b, 1), 1);
    const Outcome o = cli({"--no-wait", "backup", data});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("in use by process " + std::to_string(child)), std::string::npos) << o.out;
    ASSERT_EQ(::write(go[1], &b, 1), 1);
    const Outcome waited = cli({"backup", data});
    EXPECT_EQ(waited.status, 0) << waited.out;
    EXPECT_NE(waited.out.find("waiting for"), std::string::npos) << waited.out;
    waitpid(child, nullptr, 0);
}

TEST_F(CliTest, ServiceRunsScheduledBackupsAndStopsCleanlyOnSigterm) {
    ok_cli({"init", repo});
    write(data + "/a", "service data");
    ok_cli({"tasks", "add", data, "--every", "minute"});
    const std::string log = dir.file("service.log");
    const pid_t service = fork();
    if (service == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(STOWBOX_CLI, STOWBOX_CLI, "--home", home.c_str(), "run", static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read(log).find("task " + data + ": scheduled") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(read(log).find(": scheduled"), std::string::npos) << read(log);
    ASSERT_EQ(kill(service, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(service, &status, 0), service);
    ASSERT_TRUE(WIFEXITED(status)) << read(log);
    EXPECT_EQ(WEXITSTATUS(status), 0) << read(log);
    EXPECT_NE(read(log).find("service stopped"), std::string::npos) << read(log);

    EXPECT_EQ(version_ids(data).size(), 1u);
    const std::string tasks = read(home + "/task.xml");
    EXPECT_NE(tasks.find("<interval>fixed 60</interval>"), std::string::npos) << tasks;
    EXPECT_EQ(tasks.find("<last_time/>"), std::string::npos)
        << "the run's time was saved: " << tasks;
    EXPECT_NE(read(home + "/repo.xml").find("<clean>"), std::string::npos);
}

}  // namespace
}  // namespace backup
