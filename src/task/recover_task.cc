#include "src/task/recover_task.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "src/base/exception.h"
#include "src/content/entry_attrs_io.h"
#include "src/content/folder_attrs.h"
#include "src/content/job_queue.h"
#include "src/content/restore_pipeline.h"
#include "src/content/worker_count.h"
#include "src/platform/report.h"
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

// The status of a failure, when it is one of ours.
bool status_of(const std::exception_ptr& failure, Status& status) {
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& e) {
        status = e.status();
        return true;
    } catch (...) {
        return false;
    }
}

// Damage found in the repository, not a failure to write the file.
bool is_damage(const std::exception_ptr& failure, Status& status) {
    return status_of(failure, status) && is_damage(status.code()) &&
           !RestorePipeline::is_write_failure(failure);
}

const timespec* stored_times(const Node& entry, timespec (&times)[2]) {
    times[0] = {0, UTIME_OMIT};
    times[1] = {static_cast<time_t>(entry.mtime), 0};
    return times;
}

// Owners and extended attributes, then the stored time, then the stored
// permission bits (a change of owner clears set-id bits) on the entry
// written; refusals of the first are counted, other failures do not matter.
void apply_attributes(Env& env, int fd, const Node& entry, std::atomic<uint64_t>& attrs_refused) {
    if (entry.attrs) attrs_refused += apply_entry_attrs(env, fd, *entry.attrs, geteuid() == 0);
    timespec times[2];
    env.futimens(fd, stored_times(entry, times));
    env.fchmod(fd, static_cast<mode_t>(entry.mode & 07777));
}

bool is_link_at(Env& env, int parent, const std::string& name) {
    struct stat st {};
    return env.fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// A link where the backup has a file or folder is replaced, never followed.
void remove_link_at(Env& env, int parent, const std::string& name) {
    if (is_link_at(env, parent, name)) env.unlinkat(parent, name, 0);
}

}  // namespace

// Beside the target while files are written straight under their own names
// in folders this run created (a rename per file cost more than writing a
// small file): a crash leaves it to say those files may be partial. A stop
// or a failure takes every unfinished file away, so the run's end removes it.
class RecoverTask::IncompleteMark {
  public:
    IncompleteMark(Env& env, int folder, const std::string& target_name)
        : env_(env),
          folder_(folder),
          name_("." + target_name.substr(0, 200) + ".stowbox-incomplete") {}
    ~IncompleteMark() {
        if (set_) env_.unlinkat(folder_, name_, 0);
    }
    IncompleteMark(const IncompleteMark&) = delete;
    IncompleteMark& operator=(const IncompleteMark&) = delete;

    // Made durable once, before the first file is written in place; false
    // when it cannot be made (files then go through temporaries).
    bool set() {
        if (set_ || failed_) return set_;
        const EnvFd fd(env_,
                       env_.openat(folder_, name_,
                                   O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        set_ = fd.valid() && env_.fsync(fd.get()) == 0 && env_.fsync(folder_) == 0;
        if (fd.valid() && !set_) env_.unlinkat(folder_, name_, 0);
        failed_ = !set_;
        return set_;
    }

  private:
    Env& env_;
    int folder_;
    std::string name_;
    bool set_ = false;
    bool failed_ = false;
};

// A folder being filled: it gets its stored time and mode once the walk
// through it and everything in it have ended. Only the walking thread
// counts; workers use the descriptor of a file's folder.
struct RecoverTask::Folder {
    explicit Folder(Env& env) : fd(env, -1) {}
    EnvFd fd;
    Node entry;          // time, mode and size; no children
    FolderPtr above;     // null for the folder that receives the target
    uint64_t holds = 1;  // the walk through it, plus entries not yet ended
    bool fresh = false;  // made by this run under the mark: nothing in it to keep
};

// A file being written by the workers, under a temporary name in its
// folder until it is whole, or under its own name in a fresh folder.
// Dropped unsettled (a stop, a failed run), it takes that name with it.
struct RecoverTask::FileTarget {
    explicit FileTarget(Env& use) : env(use), fd(use, -1), file(use) {}
    ~FileTarget() {
        if (!settled) env.unlinkat(folder->fd.get(), temporary, 0);
    }
    // Takes `opened` (from create_temporary, or -1 and errno) as its file.
    void adopt(int opened, bool own_name) {
        const int err = errno;
        fd = EnvFd(env, opened);
        if (!fd.valid())
            throw RestorePipeline::WriteFailure(Exception(
                Status(failed, err, "cannot create a file beside " + path), STOWBOX_MODULE, __LINE__));
        in_place = own_name;
        if (own_name) temporary = name;
        settled = false;
        if (const Status s = file.adopt(fcntl(fd.get(), F_DUPFD_CLOEXEC, 0), path, true); s != ok)
            throw RestorePipeline::WriteFailure(Exception(s, STOWBOX_MODULE, __LINE__));
    }
    Env& env;
    FolderPtr folder;
    EnvFd fd;
    MappedFile file;
    std::string name;
    std::string temporary;
    std::string path;
    Node entry;
    uint64_t order;
    bool in_place = false;  // `temporary` is the file's own name
    bool settled = false;
};

RecoverTask::RecoverTask(std::string target, const Node& stored, Env& env)
    : LocalTask(std::move(target), Interval{}), node(stored), env_(env) {}

void RecoverTask::run() {
    const Repository::SharedGuard hold = repo->lock_shared();
    unreadable_.clear();
    damaged_.clear();
    found_.clear();
    not_restored_.clear();
    unwritten_.clear();
    next_order_ = 0;
    first_damage_ = ok;
    attrs_not_restored_ = 0;
    read_size(node);
    if (node.type == kNodeDir && !unreadable(node)) load_tree(node);
    add_total(1, node.size);
    check_stop();
    set_phase(processing);

    std::string target = local;
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    try {
        write_tree(target);
    } catch (...) {
        settle_damage();
        ended_.clear();
        throw;
    }
    settle_damage();
    if (attrs_not_restored_ != 0) {
        const std::string text = "owners or extended attributes not restored: " +
                                 std::to_string(attrs_not_restored_.load());
        log_note(STOWBOX_MODULE, __LINE__, text.c_str());
    }
    if (!damaged_.empty()) STOWBOX_THROW(first_damage_, 0);
    if (!not_restored_.empty()) throw Exception(not_restored_.front().why, STOWBOX_MODULE, __LINE__);
}

void RecoverTask::write_tree(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // The folder that receives the target is the caller's choice and may be
    // reached through links; nothing beneath it is.
    auto outer = std::make_shared<Folder>(env_);
    outer->fd =
        EnvFd(env_, env_.open(vos::parent_folder(target), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!outer->fd.valid())
        STOWBOX_THROW_MSG(failed, errno,
                          "cannot open the restore target's folder " + vos::parent_folder(target));
    // Removed after the queue below has dropped every unfinished file.
    IncompleteMark mark(env_, outer->fd.get(), name);
    const ScopedValue<IncompleteMark*> marking(mark_, &mark);
    // Ends (dropping what has not started) before the run leaves, stopped or failed.
    JobQueue jobs(worker_count(), JobQueue::Failure::once);
    RestorePipeline pipeline(*repo, jobs);
    const ScopedValue<RestorePipeline*> in_use(pipeline_, &pipeline);
    restore_node(outer, name, target, node);
    pipeline.flush();
    jobs.wait();
    take_ended();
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
        if (!attach_folder_attrs(*repo, dir)) ++attrs_not_restored_;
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

// Found while writing, possibly out of order; listed in tree order once the
// writing ended.
void RecoverTask::note_damage(uint64_t order, const std::string& path, std::string kept_as,
                              Status code) {
    found_.push_back({order, {path, std::move(kept_as)}, code});
}

void RecoverTask::note_unwritten(uint64_t order, const std::string& path, Status why) {
    unwritten_.push_back({order, {path, std::move(why)}});
}

void RecoverTask::settle_damage() {
    std::sort(unwritten_.begin(), unwritten_.end(),
              [](const FoundUnwritten& a, const FoundUnwritten& b) { return a.order < b.order; });
    for (FoundUnwritten& found : unwritten_) {
        const std::string text = "not restored: " + found.entry.path + ": " + found.entry.why.describe();
        log_note(STOWBOX_MODULE, __LINE__, text.c_str());
        not_restored_.push_back(std::move(found.entry));
    }
    unwritten_.clear();
    std::sort(found_.begin(), found_.end(),
              [](const FoundDamage& a, const FoundDamage& b) { return a.order < b.order; });
    for (FoundDamage& found : found_) {
        const Damage& d = found.damage;
        const std::string text =
            d.kept_as.empty() ? "damaged in the repository, not restored: " + d.path
                              : "damaged in the repository, kept as " + d.kept_as + ": " + d.path;
        log_note(STOWBOX_MODULE, __LINE__, text.c_str());  // the front lists them at the end
        damaged_.push_back(std::move(found.damage));
        if (first_damage_ == ok) first_damage_ = found.code;
    }
    found_.clear();
}

void RecoverTask::restore_node(const FolderPtr& parent, const std::string& name,
                               const std::string& path, Node& entry) {
    notify(path, false);
    const uint64_t order = next_order_++;
    switch (entry.type) {
        case kNodeFile:
            if (!restore_file(parent, name, path, entry, order)) return;  // ends on a worker
            break;
        case kNodeDir:
            if (restore_dir(parent, name, path, entry, order)) return;  // ends with its entries
            break;
        case kNodeSymlink:
            restore_link(parent->fd.get(), name, path, entry, order);
            break;
        default:
            return;  // skipped, not counted
    }
    add_done(1, entry.size);
}

bool RecoverTask::restore_file(const FolderPtr& parent, const std::string& name,
                               const std::string& path, const Node& entry, uint64_t order) {
    if (unreadable(entry)) {
        note_damage(order, path, {}, first_damage_);
        return true;
    }
    auto target = std::make_shared<FileTarget>(env_);
    target->folder = parent;
    target->settled = true;  // until there is a temporary to take away
    const auto ended = [this, target](std::exception_ptr failure) {
        end_file(*target, std::move(failure));
    };
    if (parent->fresh && entry.size > 0 && entry.size <= kBlockSize && pipeline_->gathering()) {
        target->name = name;
        target->path = path;
        target->entry = entry;
        target->order = order;
        ++parent->holds;
        pipeline_->restore_opened_later(
            [this, target] {
                // On a worker; a name taken already (a listing no backup
                // writes) goes through a temporary as elsewhere.
                const int folder = target->folder->fd.get();
                const int fd = env_.openat(
                    folder, target->name,
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
                if (fd >= 0 || errno != EEXIST)
                    target->adopt(fd, true);
                else
                    target->adopt(create_temporary(folder, target->name, target->temporary), false);
                return std::shared_ptr<MappedFile>(target, &target->file);
            },
            entry.size, entry.id, ended, [this] { check_stop(); });
        take_ended();
        return false;
    }
    if (parent->fresh) {
        target->fd =
            EnvFd(env_, env_.openat(parent->fd.get(), name,
                                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                    0600));
        target->in_place = target->fd.valid();
        if (target->in_place) target->temporary = name;
    }
    if (!target->in_place)
        target->fd = EnvFd(env_, create_temporary(parent->fd.get(), name, target->temporary));
    if (!target->fd.valid()) {
        note_unwritten(order, path, Status(failed, errno, "cannot create a file beside " + path));
        return true;
    }
    target->settled = false;
    if (const Status s =
            target->file.adopt(fcntl(target->fd.get(), F_DUPFD_CLOEXEC, 0), path, true);
        s != ok) {
        note_unwritten(order, path, s);
        return true;
    }
    target->name = name;
    target->path = path;
    target->entry = entry;
    target->order = order;
    ++parent->holds;
    pipeline_->restore(std::shared_ptr<MappedFile>(target, &target->file), entry.size, entry.id,
                       ended, [this] { check_stop(); });
    take_ended();
    return false;
}

// On the worker that wrote the file's last block: its time and mode and
// its own name, or the damaged copy set aside, or nothing left; then it is
// handed to the walking thread. Only a whole file takes the name: what
// stood there before stays until then.
void RecoverTask::end_file(FileTarget& target, std::exception_ptr failure) {
    target.file.close();  // the mapping goes before the time is set
    FileEnd end{target.folder, target.entry.size, target.order, target.path, {}, failure};
    const int folder = target.folder->fd.get();
    const std::string& temporary = target.temporary;
    Status status;
    if (!target.fd.valid()) {
        // Never created (a worker could not, or it failed before): nothing to take away.
    } else if (!failure) {
        apply_attributes(env_, target.fd.get(), target.entry, attrs_not_restored_);
        if (!target.in_place && env_.renameat(folder, temporary, folder, target.name) != 0) {
            const Exception e(
                Status(failed, errno, "cannot put the restored file in place: " + target.path),
                STOWBOX_MODULE, __LINE__);
            end.failure = std::make_exception_ptr(RestorePipeline::WriteFailure(e));
            env_.unlinkat(folder, temporary, 0);
        }
    } else if (is_damage(failure, status)) {
        // Never under its own name: the name promises the stored content.
        const std::string kept = target.name + ".damaged";
        if (env_.renameat(folder, temporary, folder, kept) == 0)
            end.kept_as = target.path + ".damaged";
        else
            env_.unlinkat(folder, temporary, 0);
    } else {
        env_.unlinkat(folder, temporary, 0);
    }
    target.settled = true;
    target.fd.reset();
    std::lock_guard<std::mutex> lock(ended_mutex_);
    ended_.push_back(std::move(end));
}

void RecoverTask::take_ended() {
    std::vector<FileEnd> ended;
    {
        std::lock_guard<std::mutex> lock(ended_mutex_);
        ended.swap(ended_);
    }
    for (FileEnd& end : ended) {
        if (end.failure) {
            Status status;
            if (is_damage(end.failure, status))
                note_damage(end.order, end.path, std::move(end.kept_as), status.code());
            else if (RestorePipeline::is_write_failure(end.failure) && status_of(end.failure, status))
                note_unwritten(end.order, end.path, status);
            else
                std::rethrow_exception(end.failure);  // the repository's, not the file's
        }
        add_done(1, end.size);
        let_go(end.folder);
    }
}

// Entries first, so the folder keeps the stored time.
void RecoverTask::let_go(const FolderPtr& folder) {
    if (--folder->holds != 0 || !folder->above) return;
    apply_attributes(env_, folder->fd.get(), folder->entry, attrs_not_restored_);
    add_done(1, folder->entry.size);
    let_go(folder->above);
}

int RecoverTask::create_temporary(int folder, const std::string& name, std::string& temporary) {
    // Hidden beside its file, and short enough beside any name.
    const std::string base = "." + name.substr(0, 200) + ".stowbox-";
    for (int tries = 0; tries < 64; ++tries) {
        temporary = base + std::to_string(getpid()) + "-" + std::to_string(temporaries_++);
        const int fd =
            env_.openat(folder, temporary,
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;  // errno: EEXIST
}

bool RecoverTask::restore_dir(const FolderPtr& parent, const std::string& name,
                              const std::string& path, Node& entry, uint64_t order) {
    if (unreadable(entry)) {
        note_damage(order, path, {}, first_damage_);
        return false;
    }
    remove_link_at(env_, parent->fd.get(), name);
    // Private while it fills; the stored mode comes last.
    const bool created = env_.mkdirat(parent->fd.get(), name, 0700) == 0;
    if (!created && errno != EEXIST) {
        note_unwritten(order, path, Status(failed, errno, "cannot create the folder " + path));
        return false;  // its entries are skipped; the run goes on
    }
    auto folder = std::make_shared<Folder>(env_);
    folder->fd = EnvFd(env_, env_.openat(parent->fd.get(), name,
                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
    if (!folder->fd.valid()) {
        note_unwritten(order, path, Status(failed, errno, "something else stands at " + path));
        return false;
    }
    folder->entry = entry;
    folder->above = parent;
    folder->fresh = created && mark_->set();
    ++parent->holds;
    if (entry.children) {
        for (Node& child : *entry.children) {
            check_stop();
            if (!safe_entry_name(child.name)) {
                report_bug(STOWBOX_MODULE, __LINE__, "stored name is not a single path component");
                continue;
            }
            restore_node(folder, child.name, path + "/" + child.name, child);
        }
        entry.children.reset();
    }
    let_go(folder);
    return true;
}

void RecoverTask::restore_link(int parent, const std::string& name, const std::string& path,
                               const Node& entry, uint64_t order) {
    if (unreadable(entry)) return note_damage(order, path, {}, first_damage_);
    std::vector<uint8_t> bytes(entry.size);
    uint64_t length = bytes.size();
    try {
        repo->read_content(bytes.data(), length, entry.id);
    } catch (const Exception& e) {
        if (!is_damage(e.code())) throw;
        return note_damage(order, path, {}, e.code());
    }
    const std::string target(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    if (target.empty() || target.find('\0') != std::string::npos)
        return note_damage(order, path, {}, failed);
    struct stat st {};
    if (env_.fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode))
            return note_unwritten(order, path,
                                  Status(failed, EISDIR, "a folder stands at " + path));
        env_.unlinkat(parent, name, 0);
    }
    if (env_.symlinkat(target, parent, name) != 0)
        return note_unwritten(order, path, Status(failed, errno, "cannot create the link " + path));
    timespec times[2];
    env_.utimensat(parent, name, stored_times(entry, times), AT_SYMLINK_NOFOLLOW);
    if (entry.attrs)
        attrs_not_restored_ += apply_link_owner(env_, parent, name, *entry.attrs, geteuid() == 0);
}

}  // namespace backup
