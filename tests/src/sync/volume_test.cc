// Removable volumes: the mount table, the volume serial, and the whole road
// on a disk image mounted through a loop device (root only; FAT, and ext4
// where the kernel has no FAT): prepare it, back up, mount it again, the
// agent copies, and the copy restores byte for byte.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "src/agent/agent.h"
#include "src/config/repo_settings.h"
#include "src/config/volume_signature.h"
#include "src/lan/lan_switch.h"
#include "src/platform/mount_table.h"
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

// How an image of each kind is made with the serial kSerial.
struct ImageKind {
    const char* name;
    const char* mkfs;  // followed by the image's path
};
void PrintTo(const ImageKind& kind, std::ostream* out) { *out << kind.name; }
const ImageKind kKinds[] = {
    {"fat", "mkfs.vfat -i 1A2B3C4D -n STOWBOXTEST"},                   // the volume serial number
    {"ext4", "mkfs.ext4 -q -U 1a2b3c4d-5e6f-4a0b-8c1d-2e3f4a5b6c7d"},  // the UUID's first 32 bits
};

// An image file with a file system of a known serial, mounted and
// unmounted at will through a loop device.
class VolumeImage {
  public:
    VolumeImage(const TempDir& dir, const ImageKind& kind)
        : image_(dir.file("volume.img")), mount_point_(dir.file("mnt")) {
        std::filesystem::create_directories(mount_point_);
        made_ = shell("truncate -s 64M " + image_) == 0 &&
                shell(std::string(kind.mkfs) + " " + image_) == 0;
    }
    ~VolumeImage() { unmount(); }

    bool made() const { return made_; }
    bool mount() {
        mounted_ = shell("mount -o loop " + image_ + " " + mount_point_) == 0;
        return mounted_;
    }
    void unmount() {
        if (mounted_) mounted_ = shell("umount -d " + mount_point_) != 0;
    }
    const std::string& mount_point() const { return mount_point_; }

  private:
    std::string image_, mount_point_;
    bool made_ = false, mounted_ = false;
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

class ImageVolumeTest : public SyncFixture, public ::testing::WithParamInterface<ImageKind> {
  protected:
    void SetUp() override {
        const std::string kind = GetParam().name;
        if (geteuid() != 0) GTEST_SKIP() << "mounting a " << kind << " image needs root: not run";
        home = std::make_unique<TempDir>();
        setenv("STOWBOX_HOME", home->path().c_str(), 1);
        SyncFixture::SetUp();
        image = std::make_unique<VolumeImage>(dir, GetParam());
        if (!image->made())
            GTEST_SKIP() << "cannot make a " << kind
                         << " image (dosfstools or e2fsprogs missing?): not run";
        if (!image->mount())
            GTEST_SKIP() << "cannot mount a " << kind
                         << " image through a loop device here (no loop device, or no " << kind
                         << " in this kernel): not run";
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
    disable_lan_for_process();  // no listener on the test host's LAN
    {
        disable_lan_for_process();  // no datagrams from the machine's own namespace
        Agent agent("volume test", [&](const std::string& line) { lines.add(line); });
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
