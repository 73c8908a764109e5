#include "src/content/entry_scan.h"
#include "src/task/backup_task.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "src/base/exception.h"
#include "src/base/local_time.h"
#include "src/content/folder_attrs.h"
#include "src/content/store_pipeline.h"
#include "src/content/worker_count.h"
#include "src/platform/report.h"
#include "src/platform/vos_posix.h"
#include "src/repository/local_repo.h"
#include "src/store/map_file.h"
#include "src/task/backup_followers.h"
#include "src/task/folder_attrs_capture.h"
#include "src/task/scoped_value.h"
#include "src/task/source_path.h"

namespace backup {
namespace {

constexpr const char* kTreeTooLarge = "备份时子文件过多, 目录文件大小超出 4M 限制";

std::string_view last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

struct Previous {
    std::optional<Node> root;         // the source's node in the latest backup
    rtl::U8String time;               // and that backup's time
    std::optional<BackupInfo> exact;  // the latest record of exactly this source
};

// The latest backup by time text; on equal times the last one seen wins.
Previous find_previous(Repository& repo, const rtl::U8String& device, const rtl::U8String& path) {
    Previous found;
    rtl::U8String latest;
    repo.search_path(device, path, [&](BackupInfo& info) {
        if (!found.root || info.time.view() >= latest.view()) {
            latest = info.time;
            found.root = info.root;
            found.time = info.time;
        }
        if (info.path == path && (!found.exact || info.time.view() >= found.exact->time.view()))
            found.exact = info;
        return true;
    });
    return found;
}

}  // namespace

BackupTask::BackupTask(std::string local_path, rtl::U8String backup_note, Interval interval,
                       Env& env)
    : LocalTask(std::move(local_path), interval), note(std::move(backup_note)), env_(env) {}

BackupTask::BackupTask(const XmlNode& node, Env& env) : LocalTask(node), env_(env) {
    exclusions.load(node);
}

void BackupTask::save(XmlNode& node) {
    LocalTask::save(node);
    exclusions.save(node);
}

void BackupTask::load(const XmlNode& node) {
    LocalTask::load(node);
    exclusions.load(node);
}

void BackupTask::run() {
    const Repository::SharedGuard hold = repo->lock_shared();
    summary_ = Summary{};
    unreadable_dirs_.clear();
    later_ids_.clear();
    deferred_.clear();
    tally_.files = 0;
    tally_.bytes_read = 0;
    tally_.said.clear();
    deferred_count_ = 0;
    defer_here_ = false;
    std::string named = local;
    if (Status refused = source_path_status(named); refused != ok)
        throw Exception(std::move(refused), STOWBOX_MODULE, __LINE__);
    while (named.size() > 1 && named.back() == '/') named.pop_back();
    // A source that is itself a link is followed; links inside it are not.
    std::string source = named;
    Node probe;
    stat_path(env_, named, probe);
    if (probe.type == kNodeSymlink) {
        source = env_.real_path(named);
        if (source.empty()) STOWBOX_THROW(failed, errno);
    }
    const std::string repo_folder = folder_of_locator(repo->locator());
    if (!repo_folder.empty() && path_within(repo_folder, source))
        STOWBOX_THROW_MSG(failed, 0,
                          "the source " + source + " holds the repository " + repo_folder);

    const rtl::U8String path = local;
    // A backup's time is its start: every file it lists was last written at
    // that second or before, which is what makes the next backup's skip safe.
    const rtl::U8String started = local_time_text(now_ticks());
    const Previous previous = find_previous(*repo, repo->machine(), path);
    trusted_before = previous.root ? parse_local_time(previous.time) / kTicksPerSecond : 0;
    started_at_ = parse_local_time(started) / kTicksPerSecond;

    Node root;
    stat_path(env_, source, root);
    root.name = std::string(last_component(named));
    add_total(1, root.size);
    if (!cursor.reset(source)) STOWBOX_THROW_MSG(failed, 0, "cannot read the folder " + source);
    source_root_ = source;

    if (root.type == kNodeDir) {
        excluded_parent.clear();
        excluded_name.clear();
        if (!repo_folder.empty() && path_within(source, repo_folder)) {
            excluded_parent = vos::parent_folder(repo_folder);
            excluded_name = std::string(last_component(repo_folder));
        }
        count_dir(root);
        if (const auto it = unreadable_dirs_.find(&root); it != unreadable_dirs_.end())
            STOWBOX_THROW(failed, it->second);
    }
    set_phase(processing);
    {
        // Ends (dropping what has not started) before the run leaves, stopped or failed.
        StorePipeline pipeline(*repo, worker_count());
        const ScopedValue<StorePipeline*> in_use(pipeline_, &pipeline);
        if (const Status s = backup_node(root, previous.root ? &*previous.root : nullptr); s != ok)
            STOWBOX_THROW(s, 0);
        pipeline.finish();
        if (const auto it = later_ids_.find(&root); it != later_ids_.end()) root.id = *it->second;
        later_ids_.clear();
        std::sort(tally_.said.begin(), tally_.said.end(),
                  [](const auto& a, const auto& b) { return a.order < b.order; });
        for (const DeferredTally::Said& s : tally_.said) omit(s.path, s.note, s.stored);
        summary_.files += tally_.files;
        summary_.bytes_read += tally_.bytes_read;
        tally_.said.clear();
    }
    set_phase(finishing);
    repo->commit();

    BackupInfo info(kFieldAll);
    info.device = repo->machine();
    info.path = path;
    info.root = root;
    info.log = note;
    info.time = started;
    if (const Status s = repo->add_backup(info); s != ok) STOWBOX_THROW(s, 0);
    // The catalogue adds nothing when the root and the note equal its latest
    // record's: the record it returns is then the previous one.
    const bool same = previous.exact && info.id == backup_id(*previous.exact);
    last_outcome = {!same, same ? *previous.exact : info};
    if (followers != nullptr) followers->notify(last_outcome.record.id);
}

void BackupTask::count_dir(Node& dir) {
    dir.children = std::make_unique<NodeList>();
    NodeList& entries = *dir.children;
    std::vector<ListingProblem> problems;
    if (const int error = list_directory_checked(env_, current_text, entries, problems);
        error != 0) {
        unreadable_dirs_[&dir] = error;
        omit(current_text, std::string("cannot read the folder: ") + strerror(error));
    }
    for (const ListingProblem& problem : problems)
        omit(child_path(problem.name),
             std::string("cannot be examined: ") + strerror(problem.error));
    if (!excluded_parent.empty() && current_text == excluded_parent) {
        entries.remove_if([&](const Node& entry) { return entry.name == excluded_name; });
    }
    if (!exclusions.empty()) entries.remove_if([&](const Node& entry) { return excluded(entry); });
    uint64_t bytes = 0;
    for (Node& entry : entries) {
        check_stop();
        bytes += entry.size;
        if (entry.type == kNodeDir && cursor.push(entry.name)) {
            count_dir(entry);
            cursor.pop();
        }
    }
    add_total(entries.size(), bytes);
}

std::string BackupTask::child_path(std::string_view name) const {
    return current_text + "/" + std::string(name);
}

bool BackupTask::excluded(const Node& entry) {
    const std::string path = child_path(entry.name);
    const std::string relative = path.substr(std::min(path.size(), source_root_.size() + 1));
    if (exclusions.excludes_path(relative, entry.type == kNodeDir) ||
        (entry.type == kNodeDir && exclusions.excludes_folder_content(path))) {
        summary_.excluded.push_back(path);
        return true;
    }
    return false;
}

void BackupTask::omit(const std::string& path, std::string reason, bool stored) {
    const std::string line =
        (stored ? "stored with a warning: " : "left out: ") + path + ": " + reason;
    log_note(STOWBOX_MODULE, __LINE__, line.c_str());
    summary_.omissions.push_back({path, std::move(reason), stored});
}

Status BackupTask::backup_node(Node& node, const Node* previous) {
    notify(current_text, false);
    if (previous != nullptr && previous->type != node.type) previous = nullptr;
    Status status = ok;
    uint64_t counted = 0;  // bytes already shown block by block
    switch (node.type) {
        case kNodeFile:
            status = backup_file(node, previous, counted);
            break;
        case kNodeDir:
            status = backup_dir(node, previous);
            break;
        case kNodeSymlink:
            status = backup_link(node);
            break;
        default: {
            const std::string path = current_text;
            omit(path, std::string(vos::special_kind(env_, path)) +
                           ": only files, folders and links are stored");
            return failed;
        }
    }
    add_done(1, node.size > counted ? node.size - counted : 0);
    return status;
}

Status BackupTask::backup_file(Node& node, const Node* previous, uint64_t& counted) {
    // A file written in the second the previous backup started (or later)
    // may have changed after it was read without changing its time.
    if (previous != nullptr && previous->mode == node.mode && previous->mtime == node.mtime &&
        node.mtime < trusted_before && stored_size(*previous) == node.size) {
        node.id = previous->id;  // unchanged: never opened
        ++summary_.files;
        summary_.bytes_unchanged += node.size;
        return ok;
    }
    if (defer_here_ && node.size <= kBlockSize) {
        defer_file(node);
        return ok;
    }
    const std::string path = current_text;
    // Stops and progress come per block, so one huge file neither hides the
    // progress nor holds up a stop.
    const BlockDone on_block([&](uint64_t bytes) {
        counted += bytes;
        add_done(0, bytes);
        check_stop();
    });
    StorePipeline& pipeline = *pipeline_;
    const FileResult result =
        read_source(path, node.size, [&](MappedFile& file, uint64_t length) {
            return pipeline.store_file_later(file, length, &on_block);
        });
    apply_file(node, path, result);
    if (!result.stored) return failed;
    later_ids_[&node] = result.id;
    return ok;
}

// The file is opened, read, checked and stored by a worker; what it found
// reaches the node in the folder's listing job and the summary at the end.
void BackupTask::defer_file(Node& node) {
    auto result = std::make_shared<FileResult>();
    deferred_[&node] = result;
    Repository& store = *repo;
    pipeline_->post_batched(
        [this, &store, path = current_text, listed = node.size, result,
         order = deferred_count_++](LeafSink& sink) {
            *result = read_source(path, listed, [&](MappedFile& file, uint64_t length) {
                auto id = std::make_shared<Id>();
                // A file grown past a block since it was listed: stored here, serially.
                if (length > kBlockSize)
                    store.store_file(file, length, *id);
                else
                    *id = sink.store(file, length);
                return id;
            });
            tally_.add(order, path, *result);
        },
        node.size);
}

void BackupTask::apply_file(Node& node, const std::string& path, const FileResult& result) {
    count_file(path, result);
    if (result.stored) fill_node(node, result, started_at_);
}

void BackupTask::DeferredTally::add(uint64_t order, const std::string& path,
                                    const FileResult& result) {
    if (!result.note.empty()) {
        std::lock_guard<std::mutex> lock(mutex);
        said.push_back({order, path, result.note, result.stored});
    }
    if (!result.stored) return;
    files.fetch_add(1, std::memory_order_relaxed);
    bytes_read.fetch_add(result.size, std::memory_order_relaxed);
}

void BackupTask::count_file(const std::string& path, const FileResult& result) {
    if (!result.note.empty()) omit(path, result.note, result.stored);
    if (!result.stored) return;
    ++summary_.files;
    summary_.bytes_read += result.size;
}

void BackupTask::fill_node(Node& node, const FileResult& result, int64_t started_at) {
    node.size = result.size;
    // Stored as read, perhaps a mixture: under a time no later run takes
    // for unchanged, so the next one reads it again.
    if (result.changed) node.mtime = std::max(node.mtime, started_at);
}

// Opens and reads the file, once more when it was cut short while read.
BackupTask::FileResult BackupTask::read_source(const std::string& path, uint64_t listed,
                                               const StoreContent& store) const {
    for (int attempt = 0;; ++attempt) {
        FileResult result;
        EnvFd fd(env_, vos::open_for_reading(env_, path, false));
        if (!fd.valid()) {
            result.note = std::string("cannot be opened: ") + strerror(errno);
            return result;
        }
        MappedFile file(env_);
        if (file.adopt(fd.release(), path, false) != ok) {
            result.note = "is no longer a regular file";
            return result;
        }
        const bool sized_as_listed = file.size() == listed;
        switch (read_once(file, store, result)) {
            case Reading::unreadable:
                return result;  // said why
            case Reading::cut_short:
                if (attempt == 0) continue;  // once more, as it is now
                result = FileResult{};
                result.note = "kept changing while being read";
                return result;
            case Reading::changed:
                result.changed = true;
                result.note =
                    "changed while being read; stored as read, the next backup reads it again";
                break;
            case Reading::steady:
                if (attempt > 0 || !sized_as_listed)
                    result.note = "changed while being backed up; stored as it was read";
                break;
            case Reading::unsized:
                break;  // its listed size was no truer than the one it was opened with
        }
        result.stored = true;
        return result;
    }
}

// Reads the file to its end, whatever size the system gave for it, and
// tells whether it stayed as it was (size, modification and change times)
// from its open until every byte was read. Only what the store raises for
// the repository, or a stop, is thrown: the file's own troubles are its own.
BackupTask::Reading BackupTask::read_once(MappedFile& file, const StoreContent& store,
                                          FileResult& result) const {
    bool read_all = true;  // every byte up to the size given at the open
    bool more = false;     // and there is more after it
    try {
        result.id = store(file, file.size());
        more = !file.ends_at(file.size());
    } catch (const Exception& e) {
        if (e.code() != mapped_io_error) throw;
        read_all = false;  // it ended early, or could not be read there
    }
    result.size = file.size();
    const bool changed = file.changed_since_open();
    // Grown or rewritten: what was read is stored, marked by the caller.
    if (changed) return read_all ? Reading::changed : Reading::cut_short;
    if (read_all && !more) return Reading::steady;
    // Unchanged, yet not as long as its size says (/proc, /sys, some FUSE
    // files): its length is what a reading to its end gives.
    bool steady = false;
    try {
        steady = file.read_to_end();
    } catch (const Exception& e) {
        result.note = std::string("cannot be read: ") + strerror(e.os_code());
        return Reading::unreadable;
    }
    result.id = store(file, file.size());
    result.size = file.size();
    return steady ? Reading::unsized : Reading::changed;
}

Status BackupTask::backup_link(Node& node) {
    const std::string path = current_text;
    std::string target;
    if (const int error = env_.read_link(path, target); error != 0) {
        omit(path, std::string("cannot read the link: ") + strerror(error));
        return failed;
    }
    if (target.size() > kBlockSize) {
        omit(path, "link target longer than a block");
        return failed;
    }
    // A link's content is its target, as bytes.
    pipeline_->store_bytes(reinterpret_cast<const uint8_t*>(target.data()), target.size(), node.id);
    node.size = target.size();
    ++summary_.links;
    return ok;
}

// Times are whole seconds: a file rewritten within the second its previous
// version was read keeps its mtime. The stored size (a 48-byte header read
// from the repository, not the file) catches every such change of length.
uint64_t BackupTask::stored_size(const Node& previous) {
    try {
        return repo->object_size(previous.id).first;
    } catch (const Exception& e) {
        if (e.code() == stopped) throw;
        return kUnknownSize;  // read the file again
    }
}

NodeList BackupTask::previous_children(const Node* previous) {
    if (previous == nullptr) return {};
    try {
        return repo->read_listing(previous->id);
    } catch (const Exception& e) {
        if (e.code() == stopped) throw;
        // A damaged earlier version must not block every later backup:
        // read this folder in full instead.
        report_bug(STOWBOX_MODULE, __LINE__, "previous listing unreadable");
        return {};
    }
}

// Workers read a folder's small files only when its listing fits a block
// even if every file's time grew a digit or two while read: the walk sizes
// the listing before their results are in.
bool BackupTask::may_defer(const NodeList& entries) const {
    if (!pipeline_->batching()) return false;
    constexpr size_t kWidestTime = 20;  // digits of any 64-bit time, and its sign
    size_t bound = 0;
    for (const Node& entry : entries) bound += kNodeLinePrefix + kWidestTime + 2 + entry.name.size();
    return bound <= kBlockSize;
}

Status BackupTask::backup_dir(Node& node, const Node* previous) {
    if (!node.children) count_dir(node);
    if (unreadable_dirs_.count(&node) != 0) return failed;  // reported when it was listed
    const NodeList before = previous_children(previous);
    auto match_at = before.begin();
    std::string tree;  // sized now; written by the listing job, once the ids are in
    std::vector<Node*> listed;
    std::vector<std::pair<Node*, std::shared_ptr<Id>>> later;
    std::vector<std::pair<Node*, std::shared_ptr<FileResult>>> read_later;
    const bool defer = may_defer(*node.children);
    for (Node& child : *node.children) {
        check_stop();
        // Both lists are sorted by name: one merging pass finds the matches.
        while (match_at != before.end() && match_at->name.view() < child.name.view()) ++match_at;
        const Node* match = nullptr;
        if (match_at != before.end() && match_at->name == child.name) match = &*match_at++;
        if (child.name.find('\n') != std::string::npos) {
            // A listing holds one entry per line: such a name cannot be stored.
            omit(child_path(child.name),
                 "the name contains a line feed, which a listing cannot hold");
            continue;
        }
        if (!cursor.push(child.name)) {
            omit(child_path(child.name), "the path is longer than the system allows (" +
                                             std::to_string(kPathLimit - 1) + " bytes)");
            continue;
        }
        defer_here_ = defer;  // a subfolder walked before set its own
        const Status status = backup_node(child, match);
        cursor.pop();
        const auto pending = later_ids_.find(&child);
        if (status == ok) {
            append_listing_line(tree, child);
            listed.push_back(&child);
            if (pending != later_ids_.end()) later.emplace_back(&child, pending->second);
        }
        if (pending != later_ids_.end()) later_ids_.erase(pending);
        if (const auto read = deferred_.find(&child); read != deferred_.end()) {
            read_later.emplace_back(&child, read->second);
            deferred_.erase(read);
        }
    }
    // The children go to the listing job: some of their ids are still on their way.
    std::shared_ptr<NodeList> children(node.children.release());
    if (tree.size() + (keep_owners ? kAttrsRecordLength : 0) > kBlockSize) {
        report_bug(STOWBOX_MODULE, __LINE__, kTreeTooLarge);
        omit(current_text, "too many entries: the folder's listing exceeds 4 MiB");
        return failed;
    }
    ++summary_.folders;
    const std::optional<Id> attrs = keep_owners ? store_folder_attrs(listed) : std::nullopt;
    later_ids_[&node] = pipeline_->store_listing_later(
        [children = std::move(children), listed = std::move(listed), later = std::move(later),
         read_later = std::move(read_later), started_at = started_at_, attrs] {
            for (const auto& [child, id] : later) child->id = *id;
            std::set<const Node*> left_out;
            for (const auto& [child, result] : read_later) {
                if (!result->stored) {
                    left_out.insert(child);
                    continue;
                }
                child->id = *result->id;
                fill_node(*child, *result, started_at);
            }
            std::string text;
            for (const Node* child : listed)
                if (!left_out.contains(child)) append_listing_line(text, *child);
            return attrs ? with_attrs_record(text, *attrs) : text;
        });
    return ok;
}

// The folder's owners table, stored now; none when it will not fit a leaf.
std::optional<Id> BackupTask::store_folder_attrs(const std::vector<Node*>& listed) {
    const std::string table = encode_folder_attrs(capture_folder_attrs(env_, current_text, listed));
    if (table.size() > kBlockSize) {
        omit(current_text, "owners and extended attributes not kept: more than 4 MiB of them", true);
        return std::nullopt;
    }
    Id id;
    pipeline_->store_bytes(reinterpret_cast<const uint8_t*>(table.data()), table.size(), id);
    return id;
}

}  // namespace backup
