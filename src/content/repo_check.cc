#include "src/content/repo_check.h"

#include <atomic>
#include <optional>

#include "src/base/exception.h"
#include "src/content/backup_walk.h"
#include "src/content/buffer_pool.h"
#include "src/content/folder_attrs.h"
#include "src/crypto/sha.h"

namespace backup {

// The object's verdict with the store's words on what it met (a missing pack
// object, say), which the problem keeps.
static Status read_failure(const Exception& e) {
    return Status(e.code() == not_found ? not_found : failed, 0, e.status().message());
}

void RepoCheck::problem(const Id& id, Status code, const std::string& where) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string item = backup_label_ + ": " + where;
    const auto [it, fresh] = bad_.try_emplace(id, report_.problems.size());
    if (fresh) report_.problems.push_back({id, code, {}});
    report_.problems[it->second].breaks.push_back(item);
}

void RepoCheck::unreadable(const UnreadableItem& item) {
    // Damage the catalogue's own check missed still gets its words.
    const std::string& why = item.status.message();
    if (item.thrown && !why.empty() && report_.catalogue_damage.empty())
        report_.catalogue_damage.push_back(why);
    if (item.what == CatalogueItem::device_list || item.what == CatalogueItem::task_list)
        report_.catalogue_unreadable = true;
    else
        ++report_.unreadable_backups;
}

void RepoCheck::check_catalogue() {
    for (std::string& line : repo_.catalogue().verify())
        report_.catalogue_damage.push_back(std::move(line));
}

CheckReport RepoCheck::run() {
    check_catalogue();
    BackupWalkPolicy policy;
    policy.lists = policy.records = OnUnreadable::report;
    policy.stop_at_damage = false;  // damage is what a check reports
    policy.report = [this](const UnreadableItem& item) { unreadable(item); };
    for_each_backup(repo_.catalogue(), policy, [this](BackupInfo& info) {
        check_backup(info);
        return true;
    });
    return std::move(report_);
}

void RepoCheck::check_backup(const BackupInfo& info) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++report_.backups;
    }
    backup_label_ = info.device + " " + info.path + " " + info.time;
    check_node(info.root, info.path);
    jobs_.wait();  // the label names this backup in every problem its jobs find
}

void RepoCheck::check_node(const Node& node, const std::string& where) {
    if (progress_) {
        std::lock_guard<std::mutex> lock(mutex_);
        progress_(report_, where);
    }
    if (node.type == kNodeDir) {
        NodeList children;
        if (!check_listing(node, where, children)) return;
        for (const Node& child : children) check_node(child, where + "/" + child.name);
    } else if (node.type == kNodeFile || node.type == kNodeSymlink || is_attrs_record(node)) {
        check_content(node, where);  // a link's target text and an owners table are content too
    }
}

std::optional<Status> RepoCheck::known_bad(const Id& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = bad_.find(id);
    if (it == bad_.end()) return std::nullopt;
    return report_.problems[it->second].code;
}

bool RepoCheck::known_sound(const Id& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return sound_.contains(id);
}

bool RepoCheck::check_listing(const Node& dir, const std::string& where, NodeList& children) {
    if (const std::optional<Status> code = known_bad(dir.id)) {
        problem(dir.id, *code, where);
        return false;
    }
    try {
        children = repo_.read_listing(dir.id);  // checked against its id while read
        std::lock_guard<std::mutex> lock(mutex_);
        if (sound_.insert(dir.id)) ++report_.objects;
        return true;
    } catch (const Exception& e) {
        problem(dir.id, read_failure(e), where);
        return false;
    }
}

void RepoCheck::check_content(const Node& file, const std::string& where) {
    if (known_sound(file.id)) return;
    if (const std::optional<Status> code = known_bad(file.id)) {
        problem(file.id, *code, where);
        return;
    }
    uint64_t size = 0;
    try {
        size = repo_.object_size(file.id).first;
    } catch (const Exception& e) {
        problem(file.id, read_failure(e), where);
        return;
    }
    if (size <= kBlockSize) {
        // One leaf, whose id is the content's: a worker checks it while the
        // walk goes on, so a tree of small files is checked on every core.
        jobs_.post([this, id = file.id, size, where] {
            OrderedDigest running;
            if (!check_leaf(id, size, 0, running, where)) return;
            std::lock_guard<std::mutex> lock(mutex_);
            sound_.insert(id);
        });
        return;
    }
    // A leaf checked before its turn parks its buffer and frees its worker.
    // The walk goes on while the workers check the leaves: the last of them
    // (or the walk, if they are done first) gives the verdict, so that
    // several large contents are checked at once.
    auto content = std::make_shared<LargeContent>(file.id, where, parking_);
    uint64_t turn = 0;
    try {
        repo_.walk_blocks(file.id, size, [&](const Id& block, uint64_t block_size) {
            if (block_size > kBlockSize) return;  // an index: judged by the running hash
            content->pending.fetch_add(1);
            jobs_.post([this, block, block_size, at = turn++, content] {
                if (!check_leaf(block, block_size, at, content->running, content->where))
                    content->whole = false;
                release(*content);
            });
        });
    } catch (const Exception& e) {
        // An index object that cannot be read: every block under it is lost.
        content->running.abandon();
        content->whole = false;
        problem(file.id, read_failure(e), where);
    }
    release(*content);
}

void RepoCheck::release(LargeContent& content) {
    if (content.pending.fetch_sub(1) != 1) return;
    if (!content.whole) return;
    if (!options_.headers_only && content.running.finish() != content.id) {
        // The leaves are sound: the index lists the wrong ones.
        problem(content.id, failed, content.where);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    sound_.insert(content.id);
}

bool RepoCheck::check_leaf(const Id& block, uint64_t block_size, uint64_t turn,
                           OrderedDigest& running, const std::string& where) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++report_.objects;
    }
    std::shared_ptr<BufferLease> pair;
    try {
        // The header must agree with the index that lists the leaf:
        // a wrong size there misleads every reader that trusts it.
        if (repo_.object_size(block).first != block_size) {
            running.abandon();
            problem(block, failed, where);
            return false;
        }
        if (options_.headers_only) return true;
        pair = std::make_shared<BufferLease>(buffer_pool().take());
        repo_.read_payload_with(pair->envelope(), pair->plain(), block_size, block);
    } catch (const Exception& e) {
        running.abandon();
        problem(block, read_failure(e), where);
        return false;
    }
    try {
        running.feed(turn, std::shared_ptr<const uint8_t>(pair, pair->plain()), block_size);
    } catch (const Exception&) {
        return false;  // an earlier leaf failed and is reported
    }
    std::lock_guard<std::mutex> lock(mutex_);
    report_.bytes += block_size;
    return true;
}

}  // namespace backup
