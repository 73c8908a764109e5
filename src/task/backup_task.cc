#include "src/task/backup_task.h"

#include <algorithm>
#include <optional>

#include "src/base/exception.h"
#include "src/repository/local_repo.h"
#include "src/store/map_file.h"
#include "src/platform/report.h"
#include "src/task/backup_followers.h"
#include "src/base/local_time.h"
#include "src/platform/vos_posix.h"

#define STOWBOX_MODULE "src\\backup_task"

namespace backup {
namespace {

constexpr const char* kTreeTooLarge = "备份时子文件过多, 目录文件大小超出 4M 限制";

// The repository's folder when it is a local folder, else empty.
std::string repository_folder(const RepoEx& repo) {
    const rtl::WString& locator = repo.locator();
    if (locator.rfind(L"file:///", 0) != 0) return {};
    return folder_of_locator(locator);
}

std::string_view last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Stored paths separate components with a backslash.
std::string tree_form(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

struct Previous {
    std::optional<Node> root;         // the source's node in the latest backup
    rtl::U8String time;               // and that backup's time
    std::optional<BackupInfo> exact;  // the latest record of exactly this source
};

// The latest backup by time text; on equal times the last one seen wins.
Previous find_previous(RepoEx& repo, const rtl::U8String& device, const rtl::U8String& path) {
    Previous found;
    rtl::U8String latest;
    const std::string own = tree_form(path);
    repo.search_path(device, path, [&](BackupInfo& info) {
        if (!found.root || info.time.view() >= latest.view()) {
            latest = info.time;
            found.root = info.root;
            found.time = info.time;
        }
        if (tree_form(info.path) == own &&
            (!found.exact || info.time.view() >= found.exact->time.view()))
            found.exact = info;
        return true;
    });
    return found;
}

}  // namespace

BackupTask::BackupTask(rtl::WString local_path, rtl::U8String backup_note, Interval interval)
    : LocalTask(std::move(local_path), interval), note(std::move(backup_note)) {}

BackupTask::BackupTask(const XmlNode& node) : LocalTask(node) {}

void BackupTask::run() {
    const RepoEx::SharedGuard hold = repo->lock_shared();
    std::string source = vos::native(local);
    while (source.size() > 1 && source.back() == '/') source.pop_back();
    const std::string repo_folder = repository_folder(*repo);
    if (!repo_folder.empty() && path_within(repo_folder, source)) STOWBOX_THROW(failed, 0);

    const rtl::U8String path = rtl::to_utf8(local);
    // A backup's time is its start: every file it lists was last written at
    // that second or before, which is what makes the next backup's skip safe.
    const rtl::U8String started = rtl::to_utf8(local_time_text(now_ticks()));
    const Previous previous = find_previous(*repo, repo->machine(), path);
    trusted_before = previous.root ? parse_local_time(rtl::from_utf8(previous.time)) / kTicksPerSecond : 0;

    Node root;
    stat_path(vos::wide(source), root);
    root.name = std::string(last_component(source));
    add_total(1, root.size);
    if (!cursor.reset(vos::wide(source))) STOWBOX_THROW(failed, 0);

    if (root.type == kNodeDir) {
        excluded_parent.clear();
        excluded_name.clear();
        if (!repo_folder.empty() && path_within(source, repo_folder)) {
            excluded_parent = vos::wide(vos::parent_folder(repo_folder));
            excluded_name = std::string(last_component(repo_folder));
        }
        count_dir(root);
    }
    set_phase(processing);
    if (const Status s = backup_node(root, previous.root ? &*previous.root : nullptr); s != ok)
        STOWBOX_THROW(s, 0);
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
    notify_backup_followers(last_outcome.record.id);
}

void BackupTask::count_dir(Node& dir) {
    dir.children = std::make_unique<NodeList>();
    NodeList& entries = *dir.children;
    list_directory(current_text, entries);
    if (!excluded_parent.empty() && current_text == excluded_parent) {
        entries.remove_if([&](const Node& entry) { return entry.name == excluded_name; });
    }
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

Status BackupTask::backup_node(Node& node, const Node* previous) {
    notify(current_text, false);
    if (previous != nullptr && previous->type != node.type) previous = nullptr;
    Status status = ok;
    switch (node.type) {
        case kNodeFile:
            status = backup_file(node, previous);
            break;
        case kNodeDir:
            status = backup_dir(node, previous);
            break;
        case kNodeSymlink:
            status = unsupported;
            break;
        default:
            return failed;
    }
    add_done(1, node.size);
    return status;
}

Status BackupTask::backup_file(Node& node, const Node* previous) {
    // A file written in the second the previous backup started (or later)
    // may have changed after it was read without changing its time.
    if (previous != nullptr && previous->mode == node.mode && previous->mtime == node.mtime &&
        node.mtime < trusted_before && stored_size(*previous) == node.size) {
        node.id = previous->id;  // unchanged: never opened
        return ok;
    }
    MappedFile file;
    if (!file.open(current_text, false)) return failed;  // the open reported why
    if (file.size() != node.size) return failed;         // changed since it was listed
    try {
        repo->store_file(file, node.size, node.id);
    } catch (const Exception& e) {
        // Shrunk or unreadable while being read: leave this file out.
        if (e.code != mapped_io_error) throw;
        report_bug(STOWBOX_MODULE, __LINE__, "source file changed or failed while being read");
        return failed;
    }
    return ok;
}

// Times are whole seconds: a file rewritten within the second its previous
// version was read keeps its mtime. The stored size (a 48-byte header read
// from the repository, not the file) catches every such change of length.
uint64_t BackupTask::stored_size(const Node& previous) {
    try {
        return repo->object_size(previous.id).first;
    } catch (const Exception& e) {
        if (e.code == stopped) throw;
        return kUnknownSize;  // read the file again
    }
}

NodeList BackupTask::previous_children(const Node* previous) {
    if (previous == nullptr) return {};
    try {
        return repo->read_listing(previous->id);
    } catch (const Exception& e) {
        if (e.code == stopped) throw;
        // A damaged earlier version must not block every later backup:
        // read this folder in full instead.
        report_bug(STOWBOX_MODULE, __LINE__, "previous listing unreadable");
        return {};
    }
}

Status BackupTask::backup_dir(Node& node, const Node* previous) {
    if (!node.children) count_dir(node);
    const NodeList before = previous_children(previous);
    auto match_at = before.begin();
    std::string tree;
    for (Node& child : *node.children) {
        check_stop();
        // Both lists are sorted by name: one merging pass finds the matches.
        while (match_at != before.end() && match_at->name.view() < child.name.view()) ++match_at;
        const Node* match = nullptr;
        if (match_at != before.end() && match_at->name == child.name) match = &*match_at++;
        if (child.name.find('\n') != std::string::npos) {
            // A listing holds one entry per line: such a name cannot be stored.
            report_bug(STOWBOX_MODULE, __LINE__, "file name with a line feed left out");
            continue;
        }
        if (!cursor.push(child.name)) continue;  // path too long: left out
        const Status status = backup_node(child, match);
        cursor.pop();
        if (status == ok) append_listing_line(tree, child);
    }
    node.children.reset();  // the listing is in `tree` now
    if (tree.size() > kBlockSize) {
        report_bug(STOWBOX_MODULE, __LINE__, kTreeTooLarge);
        return failed;
    }
    repo->store_bytes(reinterpret_cast<const uint8_t*>(tree.data()), tree.size(), node.id);
    return ok;
}

}  // namespace backup
