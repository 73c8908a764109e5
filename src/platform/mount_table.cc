/*
 * Turns the text of /proc/self/mountinfo into MountEntry records, and decides from sysfs whether a
 * device can be taken away while mounted. read_mount_table reads the whole file at once and hands
 * it to parse_mount_table, which passes each line to parse_line. It then gives a user-space file
 * system with an anonymous device number the numbers of the block device its source names.
 * is_removable_block_device works from the device numbers alone, so a resolved entry is judged the
 * same way as a kernel-mounted one.
 */
#include "src/platform/mount_table.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace backup {
namespace {

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // Only a backslash followed by three octal digits is decoded, so "My\040Disk" becomes "My
        // Disk"; any other backslash is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
                out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

bool parse_line(const std::string& line, MountEntry& entry) {
    std::istringstream in(line);
    std::string id, parent, numbers, root, point, options, word;
    // Six fields come first: id, parent id, major:minor, root, mount point and options. Reading
    // word by word works because mountinfo escapes the spaces inside fields.
    if (!(in >> id >> parent >> numbers >> root >> point >> options)) return false;
    // Optional fields are skipped up to a lone "-". If the line ends first, word is not "-" and
    // the line is rejected.
    while (in >> word && word != "-") {
    }  // optional fields up to the separator
    if (word != "-" || !(in >> entry.fs_type >> entry.source)) return false;
    // The device field splits at its colon, so "8:17" gives major 8 and minor 17. A part that is
    // not a number makes stoi or stoul throw, which rejects the line.
    const size_t colon = numbers.find(':');
    if (colon == std::string::npos) return false;
    try {
        entry.mount_id = std::stoi(id);
        entry.major = static_cast<unsigned>(std::stoul(numbers.substr(0, colon)));
        entry.minor = static_cast<unsigned>(std::stoul(numbers.substr(colon + 1)));
    } catch (const std::exception&) {
        return false;
    }
    entry.mount_point = unescape(point);
    entry.source = unescape(entry.source);
    return true;
}

// Gives the empty string when the file is missing or cannot be read, so such a file never counts
// as "1".
std::string first_line_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// A file system in user space (ntfs-3g, exfat-fuse) that the kernel does
// not mount as "fuseblk" has an anonymous device number (0:N): its source
// names the block device it reads.
void resolve_user_space_device(MountEntry& entry) {
    // Only an entry with major 0, a type starting with "fuse" and a source under /dev/ is looked
    // at.
    if (entry.major != 0 || entry.fs_type.rfind("fuse", 0) != 0 ||
        entry.source.rfind("/dev/", 0) != 0)
        return;
    struct stat st {};
    // stat follows links, so a source that is a link under /dev still reaches its device. Anything
    // that is not a block device is left at 0:N.
    if (stat(entry.source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return;
    entry.major = major(st.st_rdev);
    entry.minor = minor(st.st_rdev);
}

}  // namespace

std::vector<MountEntry> parse_mount_table(const std::string& text) {
    std::vector<MountEntry> entries;
    std::istringstream in(text);
    std::string line;
    // Each line is parsed on its own, so a malformed line drops only itself.
    while (std::getline(in, line)) {
        MountEntry entry;
        if (parse_line(line, entry)) entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<MountEntry> read_mount_table() {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    // A file that cannot be opened inserts nothing, so the text and the table are both empty.
    text << in.rdbuf();
    std::vector<MountEntry> table = parse_mount_table(text.str());
    for (MountEntry& entry : table) resolve_user_space_device(entry);
    return table;
}

bool is_removable_block_device(unsigned major, unsigned minor) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // /sys/dev/block/M:m is a link; canonical resolves it to the device's own sysfs folder, whose
    // path shows the bus the device hangs from.
    const fs::path link = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    const fs::path device = fs::canonical(link, ec);
    if (ec) return false;
    const std::string text = device.string();
    // "/usb" anywhere in that path means the device is attached over USB. For a partition such as
    // .../sdb/sdb1, the loop below also reads the removable file of the parent disk folder.
    if (text.find("/usb") != std::string::npos) return true;
    if (device.filename().string().rfind("loop", 0) == 0) return true;
    // A partition's own folder has no "removable"; its disk's has.
    for (const fs::path& dir : {device, device.parent_path()})
        if (first_line_of(dir / "removable") == "1") return true;
    return false;
}

}  // namespace backup
