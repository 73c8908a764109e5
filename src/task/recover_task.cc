#include "src/task/recover_task.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "src/base/exception.h"
#include "src/content/job_queue.h"
#include "src/content/worker_count.h"
#include "src/platform/report.h"
#include "src/platform/unique_fd.h"
#include "src/platform/vos_posix.h"
#include "src/store/map_file.h"
#include "src/task/scoped_value.h"

namespace backup {
namespace {

// A stored name must stay one component inside the target folder.
bool safe_entry_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// What the repository raises for an object that is absent or fails its check.
bool is_damage(Status code) {
    return code == failed || code == not_found;
}

const timespec* stored_times(const Node& entry, timespec (&times)[2]) {
    times[0] = {0, UTIME_OMIT};
    times[1] = {static_cast<time_t>(entry.mtime), 0};
    return times;
}

// The stored time, then the stored permission bits, on the entry written;
// failures do not matter.
void apply_attributes(int fd, const Node& entry) {
    timespec times[2];
    futimens(fd, stored_times(entry, times));
    fchmod(fd, static_cast<mode_t>(entry.mode & 07777));
}

bool is_link_at(int parent, const std::string& name) {
    struct stat st {};
    return fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// A link where the backup has a file or folder is replaced, never followed.
void remove_link_at(int parent, const std::string& name) {
    if (is_link_at(parent, name)) unlinkat(parent, name.c_str(), 0);
}

}  // namespace

RecoverTask::RecoverTask(std::string target, const Node& stored)
    : LocalTask(std::move(target), Interval{}), node(stored) {}

void RecoverTask::run() {
    const Repository::SharedGuard hold = repo->lock_shared();
    unreadable_.clear();
    damaged_.clear();
    first_damage_ = ok;
    read_size(node);
    if (node.type == kNodeDir && !unreadable(node)) load_tree(node);
    add_total(1, node.size);
    check_stop();
    set_phase(processing);

    std::string target = local;
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    const size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // The folder that receives the target is the caller's choice and may be
    // reached through links; nothing beneath it is.
    const UniqueFd parent(
        ::open(vos::parent_folder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid())
        STOWBOX_THROW_MSG(failed, errno,
                          "cannot open the restore target's folder " + vos::parent_folder(target));
    JobQueue jobs(worker_count(), JobQueue::Failure::once);
    const ScopedValue<JobQueue*> in_use(jobs_, &jobs);
    restore_node(parent.get(), name, target, node);
    if (!damaged_.empty()) STOWBOX_THROW(first_damage_, 0);
}

void RecoverTask::mark_unreadable(const Node& entry, Status code) {
    unreadable_.insert(&entry);
    if (first_damage_ == ok) first_damage_ = code;
}

void RecoverTask::read_size(Node& entry) {
    if (entry.type != kNodeFile && entry.type != kNodeDir && entry.type != kNodeSymlink) {
        entry.size = 0;
        return;
    }
    try {
        entry.size = repo->object_size(entry.id).first;
    } catch (const Exception& e) {
        if (!is_damage(e.code())) throw;
        entry.size = 0;
        mark_unreadable(entry, e.code());
    }
}

// Every listing and every file size is read before anything is written, so
// the totals of the writing phase are exact.
void RecoverTask::load_tree(Node& dir) {
    try {
        dir.children = std::make_unique<NodeList>(repo->read_listing(dir.id));
    } catch (const Exception& e) {
        if (!is_damage(e.code())) throw;
        mark_unreadable(dir, e.code());
        return;
    }
    uint64_t bytes = 0;
    for (Node& child : *dir.children) {
        check_stop();
        if (child.type == kNodeDir) {
            load_tree(child);
            child.size = 0;  // its entries carry the bytes
        } else {
            read_size(child);
            bytes += child.size;
        }
    }
    add_total(dir.children->size(), bytes);
}

void RecoverTask::note_damage(const std::string& path, std::string kept_as, Status code) {
    const std::string text = kept_as.empty()
                                 ? "damaged in the repository, not restored: " + path
                                 : "damaged in the repository, kept as " + kept_as + ": " + path;
    log_note(STOWBOX_MODULE, __LINE__, text.c_str());  // the front lists them at the end
    damaged_.push_back({path, std::move(kept_as)});
    if (first_damage_ == ok) first_damage_ = code;
}

void RecoverTask::restore_node(int parent, const std::string& name, const std::string& path,
                               Node& entry) {
    notify(path, false);
    switch (entry.type) {
        case kNodeFile:
            restore_file(parent, name, path, entry);
            break;
        case kNodeDir:
            restore_dir(parent, name, path, entry);
            break;
        case kNodeSymlink:
            restore_link(parent, name, path, entry);
            break;
        default:
            return;  // skipped, not counted
    }
    add_done(1, entry.size);
}

void RecoverTask::restore_file(int parent, const std::string& name, const std::string& path,
                               const Node& entry) {
    if (unreadable(entry)) return note_damage(path, {}, first_damage_);
    remove_link_at(parent, name);
    const UniqueFd fd(
        openat(parent, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        const int error = errno;
        report_bug(STOWBOX_MODULE, __LINE__, ("cannot open for writing: " + path).c_str());
        STOWBOX_THROW_MSG(failed, error, "cannot open the restore target " + path + " for writing");
    }
    MappedFile file;
    if (!file.adopt(fcntl(fd.get(), F_DUPFD_CLOEXEC, 0), path, true))
        STOWBOX_THROW_MSG(failed, 0, "the restore target " + path + " is not a regular file");
    try {
        repo->restore_to_file(file, entry.size, entry.id, jobs_);
    } catch (const Exception& e) {
        if (!is_damage(e.code())) throw;
        file.close();
        // Never left under its own name: the name promises the stored content.
        const std::string kept = name + ".damaged";
        if (renameat(parent, name.c_str(), parent, kept.c_str()) == 0)
            return note_damage(path, path + ".damaged", e.code());
        unlinkat(parent, name.c_str(), 0);
        return note_damage(path, {}, e.code());
    }
    file.close();  // the mapping goes before the time is set
    apply_attributes(fd.get(), entry);
}

bool RecoverTask::restore_dir(int parent, const std::string& name, const std::string& path,
                              Node& entry) {
    if (unreadable(entry)) {
        note_damage(path, {}, first_damage_);
        return false;
    }
    remove_link_at(parent, name);
    // Private while it fills; the stored mode comes last.
    if (mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
        report_bug_code(STOWBOX_MODULE, __LINE__, errno);
        return false;  // its entries are skipped; the run goes on
    }
    const UniqueFd dir(
        openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        report_bug(STOWBOX_MODULE, __LINE__,
                   ("not a folder, its entries are skipped: " + path).c_str());
        return false;
    }
    if (entry.children) {
        for (Node& child : *entry.children) {
            check_stop();
            if (!safe_entry_name(child.name)) {
                report_bug(STOWBOX_MODULE, __LINE__, "stored name is not a single path component");
                continue;
            }
            restore_node(dir.get(), child.name, path + "/" + child.name, child);
        }
        entry.children.reset();
    }
    // Entries first, so the folder keeps the stored time.
    apply_attributes(dir.get(), entry);
    return true;
}

void RecoverTask::restore_link(int parent, const std::string& name, const std::string& path,
                               const Node& entry) {
    if (unreadable(entry)) return note_damage(path, {}, first_damage_);
    std::vector<uint8_t> bytes(entry.size);
    uint64_t length = bytes.size();
    try {
        repo->read_content(bytes.data(), length, entry.id);
    } catch (const Exception& e) {
        if (!is_damage(e.code())) throw;
        return note_damage(path, {}, e.code());
    }
    const std::string target(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    if (target.empty() || target.find('\0') != std::string::npos)
        return note_damage(path, {}, failed);
    struct stat st {};
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) {
            report_bug(STOWBOX_MODULE, __LINE__,
                       ("a folder stands where a link goes: " + path).c_str());
            return;
        }
        unlinkat(parent, name.c_str(), 0);
    }
    if (symlinkat(target.c_str(), parent, name.c_str()) != 0) {
        report_bug_code(STOWBOX_MODULE, __LINE__, errno);
        return;
    }
    timespec times[2];
    utimensat(parent, name.c_str(), stored_times(entry, times), AT_SYMLINK_NOFOLLOW);
}

}  // namespace backup
