// Removable volumes: the mount table, the volume serial, and the whole road
// on a disk image mounted through a loop device (root only; FAT, and ext4
// where the kernel has no FAT; NTFS through ntfs-3g in user space): prepare
// it, back up, mount it again, the agent copies, and the copy restores byte
// for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "src/agent/agent.h"
#include "src/config/repo_settings.h"
#include "src/config/volume_signature.h"
#include "src/lan/lan_switch.h"
#include "src/platform/mount_table.h"
#include "src/platform/unique_fd.h"
#include "src/platform/volume_serial.h"
#include "src/repository/local_repo.h"
#include "src/sync/usb_volume.h"
#include "src/task/recover_task.h"
#include "tests/src/sync/sync_fixture.h"

namespace backup::test {
namespace {

TEST(MountTableTest, ParsesMountinfoLines) {
    const std::string text =
        "36 35 98:0 /mnt1 /mnt/usb\\040stick rw,noatime master:1 - vfat /dev/sdb1 rw\n"
        "40 35 7:2 / /media/img rw - exfat /dev/loop2 rw,uid=1000\n"
        "41 35 0:45 / /proc rw,nosuid shared:12 propagating_from:1 - proc proc rw\n"
        "garbage line\n"
        "42 35 8:1 / /no/separator rw vfat /dev/sda1\n";
    const std::vector<MountEntry> table = parse_mount_table(text);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].mount_id, 36);
    EXPECT_EQ(table[0].major, 98u);
    EXPECT_EQ(table[0].minor, 0u);
    EXPECT_EQ(table[0].mount_point, "/mnt/usb stick");
    EXPECT_EQ(table[0].fs_type, "vfat");
    EXPECT_EQ(table[0].source, "/dev/sdb1");
    EXPECT_EQ(table[1].mount_point, "/media/img");
    EXPECT_EQ(table[1].minor, 2u);
    EXPECT_EQ(table[2].fs_type, "proc");
    EXPECT_EQ(table[2].source, "proc");
}

TEST(VolumeSerialTest, TakesTheFirst32BitsOfTheUuid) {
    const struct {
        const char* uuid;
        std::optional<uint32_t> serial;
    } cases[] = {
        {"1A2B-3C4D", 0x1A2B3C4Du},                             // FAT: the serial number itself
        {"0123-abcd", 0x0123ABCDu},                             // exFAT, lower case
        {"6f2c1e9a-44b1-4c7e-9d3e-0a1b2c3d4e5f", 0x6F2C1E9Au},  // ext4 and others
        {"1A2B", std::nullopt},                                 // too short
        {"", std::nullopt},
        {"zz2B-3C4D", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(serial_from_uuid(c.uuid), c.serial) << c.uuid;
}

// ---- a disk image on a loop device -----------------------------------------------------------

constexpr uint32_t kSerial = 0x1A2B3C4D;

int shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

std::string shell_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        for (int c; (c = std::fgetc(pipe)) != EOF;) out += static_cast<char>(c);
        pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// How an image of each kind is made with the serial kSerial ("$0" is the
// image's path) and mounted.
struct ImageKind {
    const char* name;
    const char* mkfs;
    // Through ntfs-3g over a loop device, as a file system in user space
    // with an anonymous device number; a missing tool is then a failure.
    bool user_space = false;
};
void PrintTo(const ImageKind& kind, std::ostream* out) { *out << kind.name; }
const ImageKind kKinds[] = {
    {"fat", "mkfs.vfat -i 1A2B3C4D -n STOWBOXTEST \"$0\""},  // the volume serial number
    // the UUID's first 32 bits
    {"ext4", "mkfs.ext4 -q -U 1a2b3c4d-5e6f-4a0b-8c1d-2e3f4a5b6c7d \"$0\""},
    {"ntfs3g",  // the first half of the 64-bit serial
     "mkntfs -q -F -f \"$0\" && ntfslabel --new-serial=1A2B3C4D5E6F7A8B \"$0\"", true},
};

// Waits (on the mount table's change events) until `point` is mounted or
// not; false at once when `daemon`, the process that should mount it, ended.
bool wait_for_mount(const std::string& point, bool mounted, pid_t daemon = -1) {
    const UniqueFd table(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        bool found = false;
        for (const MountEntry& e : read_mount_table()) found |= e.mount_point == point;
        if (found == mounted) return true;
        if (daemon > 0 && waitpid(daemon, nullptr, WNOHANG) == daemon) return false;
        pollfd event{table.get(), POLLPRI, 0};
        poll(&event, 1, 1000);
    }
    return false;
}

// ntfs-3g over a loop device, as a desktop without the kernel's "fuseblk"
// mounts it: in a mount namespace of its own whose /proc/filesystems lists
// "fuse" only, so its mount has an anonymous device number and names the
// loop device as its source; private to its owner, as a desktop mounts it.
// The mount reaches this namespace through a shared tmpfs around the mount
// point; ntfs-3g stays in the foreground (no_detach), so an unmount is
// complete (and the volume written) when it has exited.
class UserSpaceMount {
  public:
    UserSpaceMount(std::string image, std::string point, std::string fake_filesystems)
        : image_(std::move(image)), point_(std::move(point)), fake_(std::move(fake_filesystems)) {}
    ~UserSpaceMount() { unmount(); }

    bool mount() {
        loop_ = shell_output("losetup -f --show " + image_);
        if (loop_.rfind("/dev/loop", 0) != 0) return false;
        const std::string script = "mount --make-private /proc && mount --bind '" + fake_ +
                                   "' /proc/filesystems && exec ntfs-3g -o "
                                   "no_detach,uid=0,gid=0,umask=077 " +
                                   loop_ + " '" + point_ + "'";
        daemon_ = fork();
        if (daemon_ == 0) {
            execlp("unshare", "unshare", "-m", "--propagation", "unchanged", "sh", "-c",
                   script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (daemon_ > 0 && wait_for_mount(point_, true, daemon_)) return true;
        if (daemon_ > 0 && waitpid(daemon_, nullptr, WNOHANG) == 0) {
            kill(daemon_, SIGKILL);  // our own child, that never mounted
            waitpid(daemon_, nullptr, 0);
        }
        daemon_ = -1;
        return false;
    }
    void unmount() {
        if (daemon_ > 0) {
            // The daemon ends, the volume written, once the mount is gone; a
            // mount that stays busy is ended by the daemon itself on SIGTERM.
            if (umount2(point_.c_str(), 0) != 0) kill(daemon_, SIGTERM);
            waitpid(daemon_, nullptr, 0);
            daemon_ = -1;
        }
        if (!loop_.empty()) shell("losetup -d " + loop_);
        loop_.clear();
    }

  private:
    std::string image_, point_, fake_, loop_;
    pid_t daemon_ = -1;
};

// An image file with a file system of a known serial, mounted and
// unmounted at will through a loop device.
class VolumeImage {
  public:
    VolumeImage(const TempDir& dir, const ImageKind& kind)
        : image_(dir.file("volume.img")), mount_point_(dir.file("mnt")) {
        std::filesystem::create_directories(mount_point_);
        made_ = shell("truncate -s 64M " + image_) == 0 &&
                shell("sh -c '" + std::string(kind.mkfs) + "' " + image_) == 0;
        if (!kind.user_space) return;
        // The mount point sits in a shared tmpfs, so the namespace's mount
        // shows here.
        const std::string shared = dir.file("shared");
        std::filesystem::create_directories(shared);
        shared_mount_ = shell("mount -t tmpfs tmpfs " + shared) == 0 &&
                        shell("mount --make-shared " + shared) == 0;
        mount_point_ = shared + "/mnt";
        std::filesystem::create_directories(mount_point_);
        dir.write("filesystems", "nodev\tfuse\n");
        user_space_.emplace(image_, mount_point_, dir.file("filesystems"));
        made_ = made_ && shared_mount_;
    }
    ~VolumeImage() {
        unmount();
        if (shared_mount_) umount2(std::filesystem::path(mount_point_).parent_path().c_str(), 0);
    }

    bool made() const { return made_; }
    bool mount() {
        mounted_ = user_space_ ? user_space_->mount()
                               : shell("mount -o loop " + image_ + " " + mount_point_) == 0;
        return mounted_;
    }
    void unmount() {
        if (!mounted_) return;
        if (user_space_) {
            user_space_->unmount();
            mounted_ = false;
        } else {
            mounted_ = shell("umount -d " + mount_point_) != 0;
        }
    }
    const std::string& mount_point() const { return mount_point_; }

  private:
    std::string image_, mount_point_;
    bool made_ = false, mounted_ = false, shared_mount_ = false;
    std::optional<UserSpaceMount> user_space_;
};

// Collects the agent's lines and waits for one containing a text.
class Lines {
  public:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
        changed_.notify_all();
    }
    bool wait_for(const std::string& text, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            for (const std::string& l : lines_)
                if (l.find(text) != std::string::npos) return true;
            return false;
        });
    }
    std::string all() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string out;
        for (const std::string& l : lines_) out += l + "\n";
        return out;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// The mount table's line for `point` as the kernel writes it.
std::optional<MountEntry> raw_entry(const std::string& point) {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    for (const MountEntry& e : parse_mount_table(text.str()))
        if (e.mount_point == point) return e;
    return std::nullopt;
}

class ImageVolumeTest : public SyncFixture, public ::testing::WithParamInterface<ImageKind> {
  protected:
    void SetUp() override {
        const std::string kind = GetParam().name;
        if (geteuid() != 0) GTEST_SKIP() << "mounting a " << kind << " image needs root: not run";
        home = std::make_unique<TempDir>();
        setenv("STOWBOX_HOME", home->path().c_str(), 1);
        SyncFixture::SetUp();
        image = std::make_unique<VolumeImage>(dir, GetParam());
        // The user-space kind needs only packages (ntfs-3g) and FUSE: never skipped.
        if (GetParam().user_space) {
            ASSERT_TRUE(image->made()) << "cannot make an NTFS image: is ntfs-3g installed "
                                          "(scripts/install-deps test)?";
            ASSERT_TRUE(image->mount()) << "cannot mount the NTFS image through ntfs-3g";
            const std::optional<MountEntry> raw = raw_entry(image->mount_point());
            ASSERT_TRUE(raw);
            ASSERT_EQ(raw->major, 0u) << "the mount must have an anonymous device number";
        } else {
            if (!image->made())
                GTEST_SKIP() << "cannot make a " << kind
                             << " image (dosfstools or e2fsprogs missing?): not run";
            if (!image->mount())
                GTEST_SKIP() << "cannot mount a " << kind
                             << " image through a loop device here (no loop device, or no " << kind
                             << " in this kernel): not run";
        }
        set_default_locator(first->locator());
    }
    void TearDown() override { set_default_locator(""); }

    std::unique_ptr<TempDir> home;
    std::unique_ptr<VolumeImage> image;
};

INSTANTIATE_TEST_SUITE_P(Kinds, ImageVolumeTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ImageVolumeTest, PreparedVolumeGetsTheBackupsWhenMountedAndRestoresThem) {
    const std::optional<MountEntry> mount = mount_holding(image->mount_point());
    ASSERT_TRUE(mount);
    EXPECT_EQ(volume_serial(mount->source), kSerial);

    const PreparedVolume prepared = prepare_usb_folder(image->mount_point() + "/backups/pc");
    EXPECT_EQ(prepared.serial, kSerial);
    EXPECT_EQ(prepared.relative_path, "backups/pc");
    EXPECT_EQ(prepared.signature, volume_signature(kSerial));
    const std::optional<RepoSettings::UsbVolume> recorded = RepoSettings().usb_volume();
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->signature, prepared.signature);
    EXPECT_EQ(recorded->path, "backups/pc");
    EXPECT_TRUE(check_signature(prepared.folder, rtl::U8String(prepared.signature)));

    const Id backup = add_tree_backup(*first, kOwnMachine, "usb", now);
    const Node root = root_of(*first, backup);
    image->unmount();

    Lines lines;
    scheduler.reset();
    {
        // No listener on the test host's LAN, no datagrams from the machine's
        // own namespace.
        Agent agent(
            "volume test", [&](const std::string& line) { lines.add(line); }, nullptr,
            Agent::LanUse::none);
        agent.start();
        ASSERT_TRUE(image->mount());
        EXPECT_TRUE(lines.wait_for(" done: 1 backups copied", std::chrono::seconds(60)))
            << lines.all();
        agent.stop();
    }
    scheduler.emplace();
    image->unmount();
    ASSERT_TRUE(image->mount());

    first.reset();
    const auto copy =
        std::dynamic_pointer_cast<Repository>(open_repository(file_locator(prepared.folder), true));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(RepoCheck(*copy, {}).run().sound());
    RecoverTask restore(dir.file("restored"), root);
    restore.repo = copy;
    ASSERT_EQ(run(restore), ok);
    for (const auto& [path, content] : files_of("usb"))
        EXPECT_EQ(dir.read("restored/" + path), content) << path;
}

TEST_P(ImageVolumeTest, AVolumeWithoutThePreparedFolderStartsNothing) {
    prepare_usb_folder(image->mount_point() + "/repo");
    std::filesystem::remove_all(image->mount_point() + "/repo/backup.db");
    const std::optional<MountEntry> mount = mount_holding(image->mount_point());
    ASSERT_TRUE(mount);
    EXPECT_FALSE(usb_copy_target(*mount)) << "the folder no longer carries the signature";
}

}  // namespace
}  // namespace backup::test
