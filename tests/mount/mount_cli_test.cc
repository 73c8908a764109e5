// stowbox-cli mount as a user meets it: the tree matches what `ls` and
// `versions` say, every file reads back as a restore writes it, several
// processes read at once, a damaged object fails its own file only, a
// backup made while mounted shows up, and the program ends unmounted.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "src/base/coding.h"
#include "src/base/local_time.h"
#include "src/crypto/sha.h"
#include "tests/mount/mounted_cli.h"
#include "tests/src/random_bytes.h"
#include "tests/src/temp_dir.h"
#include "tests/support/cli_harness.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a path that cannot be opened yields an empty string, because the
// stream then produces nothing.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates any missing parent folders and replaces old content, then sets the mode explicitly so
// the umask does not decide the mode that tests compare later.
void write(const std::string& path, const std::string& content, mode_t mode = 0644) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), mode);
}

// Collects only the direct children, without recursing; a set makes comparisons ignore the order
// in which the file system lists them.
std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
    return names;
}

// One row of `versions --json`: the backup's time as printed and its full hex id.
struct Version {
    std::string time;
    std::string id;
};

// The fields of one JSON object per line, as `ls` and `versions` print them.
std::vector<std::map<std::string, std::string>> json_rows(const std::string& text) {
    // Group 1 is the key, group 3 a quoted value kept exactly as written between the quotes
    // (escapes included), and group 4 an unquoted run of digits; the line {"name": "a b", "size":
    // 12} becomes name="a b", size="12".
    static const std::regex field("\"(\\w+)\": (\"((?:[^\"\\\\]|\\\\.)*)\"|(\\d+))");
    std::vector<std::map<std::string, std::string>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Lines without an opening brace, such as the brackets around a JSON array, carry no row.
        if (line.find('{') == std::string::npos) continue;
        std::map<std::string, std::string> row;
        for (std::sregex_iterator m(line.begin(), line.end(), field), end; m != end; ++m)
            row[(*m)[1]] = (*m)[3].matched ? (*m)[3].str() : (*m)[4].str();
        rows.push_back(row);
    }
    return rows;
}

// Each test gets a fresh repository and data folder from the harness; SetUp fills the folder with
// every kind of entry and makes one backup before anything is mounted.
class MountCli : public test::CliHarness {
  protected:
    MountCli() : CliHarness("stowbox-mount") {}

    // The empty folder the mount is attached to; SetUp creates it.
    std::string mnt = dir.file("mnt");
    // The machine name as `ls --json` reports it, which is also the single top folder of the
    // mount.
    std::string machine;

    void SetUp() override {
        ok_cli({"init", repo});
        write(data + "/notes.txt", "first notes\n");
        write(data + "/script.sh", "#!/bin/sh\necho hi\n", 0755);
        write(data + "/private", "only mine", 0600);
        write(data + "/empty", "");
        // 9 << 20 | 12345 is 9437184 + 12345 = 9449529 bytes, since 12345 lies entirely below bit
        // 20 and the OR simply adds it.
        write(data + "/big.bin", test::random_string(9 << 20 | 12345, 1));  // three blocks
        write(data + "/sub/deeper/name with space é.txt", test::random_string(70000, 2));
        write(data + "/sub/other.bin", test::random_string(5 << 20, 3));
        // The link target is relative, so the restored and mounted links compare as the same text.
        fs::create_symlink("notes.txt", data + "/link");
        fs::create_directories(data + "/empty folder");
        backup_now();
        fs::create_directories(mnt);
        // Only one backup exists at this point, so the first row of `ls` names the machine that
        // every mounted path sits under.
        machine = json_rows(ok_cli({"ls", "--json"}).out).at(0).at("machine");
    }

    // Returns the 64-digit hex id the backup prints; if that line is missing, a failure is
    // recorded and an empty id is returned.
    std::string backup_now() {
        const std::string out = ok_cli({"backup", data}).out;
        std::smatch m;
        EXPECT_TRUE(std::regex_search(out, m, std::regex("backup ([0-9a-f]{64}) made")));
        return m[1];
    }
    // Rows keep the order `versions` prints; the tests below expect the newest one last.
    std::vector<Version> versions() {
        std::vector<Version> found;
        for (auto& row : json_rows(ok_cli({"versions", "--json", data}).out))
            found.push_back({row["time"], row["id"]});
        return found;
    }
    // Mirrors the mount's folder names: spaces become underscores and colons become dots, then an
    // underscore and the first 12 hex digits of the id follow, so a time part 10:30:00 becomes
    // 10.30.00.
    static std::string folder_name(const Version& v) {
        std::string name = v.time;
        for (char& c : name) c = c == ' ' ? '_' : c == ':' ? '.' : c;
        return name + "_" + v.id.substr(0, 12);
    }
    // The data path begins with a slash, so its components nest directly under the machine folder.
    std::string sources() const { return mnt + "/" + machine + data; }
    std::string log() const { return dir.file("mount.log"); }
    // Each call mounts at mnt, with the program's output going to mount.log.
    std::unique_ptr<test::MountedCli> mount() {
        return std::make_unique<test::MountedCli>(home, mnt, log());
    }
};

TEST_F(MountCli, TheTreeIsWhatLsAndVersionsSay) {
    write(data + "/notes.txt", "second notes\n");
    backup_now();  // a second version, maybe within the same second
    const std::vector<Version> stored = versions();
    ASSERT_EQ(stored.size(), 2u);
    auto mounted = mount();

    // The mount root holds only the one machine's folder.
    EXPECT_EQ(names_in(mnt), std::set<std::string>{machine});
    std::set<std::string> expected{"latest"};
    for (const Version& v : stored) expected.insert(folder_name(v));
    EXPECT_EQ(names_in(sources()), expected);
    // latest is a relative link holding the newest version's folder name.
    EXPECT_EQ(fs::read_symlink(sources() + "/latest"), folder_name(stored.back()));

    // The empty string stands for the version's top folder.
    for (const std::string sub : {"", "sub", "sub/deeper"}) {
        SCOPED_TRACE(sub);
        // `ls` takes the source path, a 12-digit id prefix (the same prefix the folder name
        // carries) and an optional subfolder.
        std::vector<std::string> words{"ls", "--json", data, stored[0].id.substr(0, 12)};
        if (!sub.empty()) words.push_back(sub);
        const auto rows = json_rows(ok_cli(words).out);
        const std::string folder = sources() + "/" + folder_name(stored[0]) + "/" + sub;
        // The counts must match, so the mount shows no entry that `ls` leaves out.
        EXPECT_EQ(names_in(folder).size(), rows.size());
        for (const auto& row : rows) {
            SCOPED_TRACE(row.at("name"));
            struct stat st {};
            // lstat rather than stat, so `link` is checked as a link and not as notes.txt.
            ASSERT_EQ(::lstat((folder + "/" + row.at("name")).c_str(), &st), 0);
            const std::string type = S_ISDIR(st.st_mode)   ? "folder"
                                     : S_ISLNK(st.st_mode) ? "link"
                                                           : "file";
            EXPECT_EQ(type, row.at("type"));
            EXPECT_EQ(std::to_string(st.st_size), row.at("size"));
            // The mtime is compared as the local-time text `ls` prints, so both sides use the same
            // time zone.
            EXPECT_EQ(local_time_of(st.st_mtime), row.at("mtime"));
        }
    }
}

// Names, types, modes, times, contents and link targets, both ways.
void expect_same_trees(const std::string& restored, const std::string& mounted) {
    // Names are compared first so that entries found only in the mounted tree also fail; the loop
    // then walks only the restored side.
    EXPECT_EQ(names_in(restored), names_in(mounted)) << mounted;
    for (const auto& e : fs::directory_iterator(restored)) {
        const std::string name = e.path().filename();
        SCOPED_TRACE(mounted + "/" + name);
        struct stat a {
        }, b{};
        ASSERT_EQ(::lstat((restored + "/" + name).c_str(), &a), 0);
        ASSERT_EQ(::lstat((mounted + "/" + name).c_str(), &b), 0);
        EXPECT_EQ(a.st_mode, b.st_mode);
        // A link's own time is not compared; only its target text is compared below.
        if (!S_ISLNK(a.st_mode)) {
            EXPECT_EQ(a.st_mtime, b.st_mtime);
        }
        // Folders recurse. Files compare whole contents through EXPECT_TRUE, so a mismatch does
        // not print megabytes of bytes.
        if (S_ISDIR(a.st_mode))
            expect_same_trees(restored + "/" + name, mounted + "/" + name);
        else if (S_ISLNK(a.st_mode))
            EXPECT_EQ(fs::read_symlink(restored + "/" + name),
                      fs::read_symlink(mounted + "/" + name));
        else
            EXPECT_TRUE(read_all(restored + "/" + name) == read_all(mounted + "/" + name));
    }
}

TEST_F(MountCli, EveryFileOfTwoVersionsReadsAsARestoreWritesIt) {
    std::string big = read_all(data + "/big.bin");
    // Offset 5 << 20 is 5242880, inside big.bin's 9449529 bytes; ten bytes change while most of
    // the file stays the same.
    big.replace(5 << 20, 10, "changed...");
    write(data + "/big.bin", big);
    fs::remove(data + "/notes.txt");
    write(data + "/sub/new.txt", "added");
    backup_now();
    auto mounted = mount();
    for (const Version& v : versions()) {
        SCOPED_TRACE(v.time);
        const std::string target = dir.file("restored-" + v.id);
        // Restore writes the data folder's content under target/data, which is then compared with
        // the version's mounted folder.
        ok_cli({"restore", data, "--to", target, "--version", v.id.substr(0, 12)});
        expect_same_trees(target + "/data", sources() + "/" + folder_name(v));
    }
}

TEST_F(MountCli, EightProcessesReadAtOnce) {
    write(data + "/sub/third.bin", test::random_string(13 << 20, 4));
    write(data + "/fourth.bin", test::random_string(6 << 20, 5));
    backup_now();
    auto mounted = mount();
    const std::string latest = sources() + "/latest/";
    const std::vector<std::string> files = {"big.bin", "sub/other.bin", "sub/third.bin",
                                            "fourth.bin"};
    std::vector<pid_t> readers;
    for (int i = 0; i < 8; ++i) {
        const std::string name = files[i % files.size()];
        // Eight child processes read four files, two per file; even-numbered readers start from
        // the end and odd-numbered ones from the start.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Small reads from both ends towards the middle: many at once
            // into the same blocks from different processes.
            const std::string expected = read_all(data + "/" + name);
            const int fd = ::open((latest + name).c_str(), O_RDONLY);
            std::string got(expected.size(), '\0');
            // The pieces are 61 KiB, so their starts fall at multiples of 62464 bytes.
            const size_t piece = 61 * 1024;
            // The child ends through _exit, so it skips the atexit handlers and the buffered
            // output it inherited from the test process.
            bool whole = fd >= 0;
            for (size_t at = 0; whole && at < expected.size(); at += piece) {
                // The backwards order starts at the last piece's offset and steps down; for a
                // 100000-byte file the starts are 62464 and then 0, with lengths 37536 and then
                // 62464.
                const size_t start = i % 2 ? at : (expected.size() - 1) / piece * piece - at;
                const size_t n = std::min(piece, expected.size() - start);
                // A short read, an error or a failed open ends the loop and makes the child exit
                // with 1.
                whole = ::pread(fd, got.data() + start, n, static_cast<off_t>(start)) ==
                        static_cast<ssize_t>(n);
            }
            ::_exit(whole && got == expected ? 0 : 1);
        }
        readers.push_back(pid);
    }
    // Every child is reaped; exit status 0 means each piece matched.
    for (const pid_t pid : readers) {
        int raw = 0;
        ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << "reader " << pid;
    }
}

// Flips a byte inside the envelope of the object `id` in the repository's packs.
void damage_object(const std::string& repo, const Id& id) {
    // Scans every .idx file in the repository folder for the object's entry and changes the
    // matching .pck file in place.
    for (const auto& e : fs::directory_iterator(repo)) {
        if (e.path().extension() != ".idx") continue;
        const std::string index = read_all(e.path());
        // Entries are read as 48-byte records after the first 32 bytes: a 32-byte id followed by
        // an 8-byte offset into the pack.
        for (size_t at = 32; at + 48 <= index.size(); at += 48) {
            if (std::memcmp(index.data() + at, id.data(), 32) != 0) continue;
            const uint64_t offset =
                coding::get_u64(reinterpret_cast<const uint8_t*>(index.data() + at + 32));
            fs::path pack = e.path();
            pack.replace_extension(".pck");
            std::fstream file(pack, std::ios::in | std::ios::out | std::ios::binary);
            // The byte changed lies 1048 bytes past the recorded offset, so the object must be
            // longer than that; the victim below has 70000 bytes.
            file.seekg(static_cast<std::streamoff>(offset + 48 + 1000));
            // XOR with 0x5a always changes the byte, whatever its value.
            const char byte = static_cast<char>(file.get() ^ 0x5a);
            file.seekp(static_cast<std::streamoff>(offset + 48 + 1000));
            file.put(byte);
            return;
        }
    }
    // Reached only when no index holds the id.
    FAIL() << "no index entry for " << to_hex(id);
}

// damage_object is given the SHA-256 of the victim's whole content as the id to look for.
TEST_F(MountCli, ADamagedObjectFailsItsOwnFileOnlyAndIsNamed) {
    const std::string victim = "sub/deeper/name with space é.txt";
    damage_object(repo, sha256(read_all(data + "/" + victim)));
    auto mounted = mount();
    const std::string version = sources() + "/latest/";

    struct stat st {};
    // stat needs only the listing, so it succeeds even though the content is damaged.
    ASSERT_EQ(::stat((version + victim).c_str(), &st), 0) << "still listed, with its size";
    EXPECT_EQ(st.st_size, 70000);
    const int fd = ::open((version + victim).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buffer[4096];
    // errno is cleared first, so a stale value cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(::read(fd, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EIO);
    ::close(fd);
    for (const char* other : {"big.bin", "sub/other.bin", "notes.txt"})
        EXPECT_TRUE(read_all(version + other) == read_all(data + "/" + other)) << other;
    // The mount's log must name the file's path and also say that it is damaged.
    const std::string said = mounted->log();
    EXPECT_NE(said.find(victim), std::string::npos) << said;
    EXPECT_NE(said.find("damaged"), std::string::npos) << said;
}

// The mount starts while only one version exists; the backup then runs with the mount still in
// place.
TEST_F(MountCli, ABackupMadeWhileMountedShowsWithinSeconds) {
    auto mounted = mount();
    ASSERT_EQ(names_in(sources()).size(), 2u);  // one version and latest
    write(data + "/later.txt", "made while mounted");
    const std::string id = backup_now();  // the mount lets go of the folder for it
    std::string name;
    for (const Version& v : versions())
        if (v.id == id) name = folder_name(v);
    ASSERT_FALSE(name.empty());
    // Waits for the event itself; the bound only keeps a broken mount from hanging the test.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 50 ms until the new folder appears; the same 60-second deadline then also bounds
    // the wait for latest to move.
    while (!fs::exists(sources() + "/" + name) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(sources() + "/" + name)) << names_in(sources()).size();
    EXPECT_EQ(read_all(sources() + "/" + name + "/later.txt"), "made while mounted");
    // latest can move after the folder appears, so it gets its own wait.
    while (fs::read_symlink(sources() + "/latest") != name &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fs::read_symlink(sources() + "/latest"), name);
}

// A reader that keeps the mount decoding (more data than its block cache,
// the kernel's copy dropped after every pass) never lets go of the
// repository on its own: the mount must see the backup waiting and give way.
TEST_F(MountCli, ABackupGetsTheFolderFromAMountBeingRead) {
    // 48 << 20 is 50331648 bytes.
    write(data + "/large.bin", test::random_string(48 << 20, 6));
    backup_now();
    auto mounted = mount();
    const std::string large = sources() + "/latest/large.bin";
    // Each byte in the pipe marks one finished pass of the reader over large.bin.
    int passes[2];
    ASSERT_EQ(::pipe(passes), 0);
    const pid_t reader = ::fork();
    if (reader == 0) {
        // The reader reads in 1 MiB pieces until end of file, then drops the kernel's cached pages
        // so the next pass again reaches the mount.
        std::vector<char> piece(1 << 20);
        for (;;) {
            const int fd = ::open(large.c_str(), O_RDONLY);
            // The child exits instead of returning into the test runner.
            if (fd < 0) ::_exit(1);
            while (::read(fd, piece.data(), piece.size()) > 0) {
            }
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
            // Once the parent has closed its read end, this write fails and the child exits.
            if (::write(passes[1], "p", 1) != 1) ::_exit(1);
        }
    }
    ::close(passes[1]);
    // The parent closed its copy of the write end first, so a dead reader shows up as end of file
    // rather than a read that blocks forever.
    char pass;
    ASSERT_EQ(::read(passes[0], &pass, 1), 1) << "the reader read the file once";
    write(data + "/during.txt", "while the mount was read");
    // The timeout 120 prefix ends a backup that waits forever for the folder, so the test fails
    // instead of hanging.
    const test::Outcome backup = test::run_cli(home, {"backup", data}, "timeout 120 ");
    EXPECT_EQ(backup.status, 0) << backup.out;
    // A second pass after the backup shows the reader kept working through the handover.
    ASSERT_EQ(::read(passes[0], &pass, 1), 1) << "the reader still reads";
    ::kill(reader, SIGKILL);
    ::waitpid(reader, nullptr, 0);
    ::close(passes[0]);
}

// fusermount3 -u refuses while a file is open (busy); a signal unmounts
// lazily, so a file still open does not keep the program running.
TEST_F(MountCli, EndsUnmountedOnSigintAndOnFusermount) {
    // How the mount is ended, whether a file stays open while that happens, and the step that ends
    // it, which returns the program's exit status.
    struct End {
        const char* how;
        bool file_open;
        std::function<int(test::MountedCli&)> end;
    };
    const End ends[] = {
        {"SIGINT", true, [](test::MountedCli& m) { return m.stop(SIGINT); }},
        {"SIGTERM", false, [](test::MountedCli& m) { return m.stop(SIGTERM); }},
        {"fusermount3 -u", false,
         [&](test::MountedCli& m) {
             // If the unmount fails, the program is killed so the next case can mount again.
             const int unmounted =
                 std::system(("fusermount3 -u " + test::shell_quote(mnt)).c_str());
             EXPECT_EQ(unmounted, 0);
             return unmounted == 0 ? m.wait() : m.stop(SIGKILL);
         }},
    };
    for (const End& e : ends) {
        SCOPED_TRACE(e.how);
        auto mounted = mount();
        EXPECT_EQ(read_all(sources() + "/latest/notes.txt"), "first notes\n");
        // Only the SIGINT case keeps big.bin open across the end.
        const int fd = e.file_open ? ::open((sources() + "/latest/big.bin").c_str(), O_RDONLY) : -1;
        EXPECT_EQ(e.end(*mounted), 0) << mounted->log();
        // The file is closed after the end, so the lazy unmount has to cope with a file still
        // open.
        if (fd >= 0) ::close(fd);
        // The kernel must no longer list a mount there, and the folder must be empty again for the
        // next case.
        EXPECT_FALSE(test::mounted_at(mnt));
        EXPECT_TRUE(names_in(mnt).empty());
    }
}

}  // namespace
}  // namespace backup
