#include "src/task/recover_task.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "src/base/exception.h"
#include "src/store/map_file.h"
#include "src/platform/report.h"
#include "src/platform/vos_posix.h"

#define STOWBOX_MODULE "src\\recover_task"

namespace backup {
namespace {

// A stored name must stay one component inside the target folder.
bool safe_entry_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// The stored time, then the stored permission bits; failures do not matter.
void apply_attributes(const std::string& path, const Node& entry) {
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(entry.mtime), 0}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    chmod(path.c_str(), static_cast<mode_t>(entry.mode & 07777));
}

}  // namespace

RecoverTask::RecoverTask(rtl::WString target, const Node& stored)
    : LocalTask(std::move(target), Interval{}), node(stored) {}

void RecoverTask::run() {
    const RepoEx::SharedGuard hold = repo->lock_shared();
    const bool has_content = node.type == kNodeFile || node.type == kNodeDir;
    node.size = has_content ? repo->object_size(node.id).first : 0;
    if (node.type == kNodeDir) load_tree(node);
    add_total(1, node.size);
    check_stop();
    set_phase(processing);
    restore_node(vos::native(local), node);
}

// Every listing and every file size is read before anything is written, so
// the totals of the writing phase are exact.
void RecoverTask::load_tree(Node& dir) {
    dir.children = std::make_unique<NodeList>(repo->read_listing(dir.id));
    uint64_t bytes = 0;
    for (Node& child : *dir.children) {
        check_stop();
        if (child.type == kNodeDir) {
            load_tree(child);
            child.size = 0;  // its entries carry the bytes
        } else if (child.type == kNodeFile) {
            child.size = repo->object_size(child.id).first;
            bytes += child.size;
        } else {
            child.size = 0;
        }
    }
    add_total(dir.children->size(), bytes);
}

void RecoverTask::restore_node(const std::string& path, Node& entry) {
    notify(vos::wide(path), false);
    switch (entry.type) {
        case kNodeFile:
            restore_file(path, entry);
            apply_attributes(path, entry);
            break;
        case kNodeDir:
            // Entries first, so the folder keeps the stored time.
            if (restore_dir(path, entry)) apply_attributes(path, entry);
            break;
        case kNodeSymlink:
            break;  // nothing is written, nothing is changed
        default:
            return;  // skipped, not counted
    }
    add_done(1, entry.size);
}

void RecoverTask::restore_file(const std::string& path, const Node& entry) {
    MappedFile file;
    if (!file.open(vos::wide(path), true)) STOWBOX_THROW(failed, 0);  // the open reported why
    repo->restore_to_file(file, entry.size, entry.id);
}

bool RecoverTask::restore_dir(const std::string& path, Node& entry) {
    if (mkdir(path.c_str(), 0777) != 0) {
        const int error = errno;
        struct stat st {};
        if (error != EEXIST || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            report_bug_code(STOWBOX_MODULE, __LINE__, error == EEXIST ? ENOTDIR : error);
            return false;  // its entries are skipped; the run goes on
        }
    }
    if (!entry.children) return true;
    for (Node& child : *entry.children) {
        check_stop();
        if (!safe_entry_name(child.name)) {
            report_bug(STOWBOX_MODULE, __LINE__, "stored name is not a single path component");
            continue;
        }
        restore_node(path + "/" + child.name, child);
    }
    entry.children.reset();
    return true;
}

}  // namespace backup
