#include "src/content/repo_check.h"

#include "src/base/exception.h"
#include "src/crypto/sha.h"

namespace backup {

void RepoCheck::problem(const Id& id, Status code, const std::string& where) {
    const std::string item = backup_label_ + ": " + where;
    const auto [it, fresh] = bad_.try_emplace(id, report_.problems.size());
    if (fresh) report_.problems.push_back({id, code, {}});
    report_.problems[it->second].breaks.push_back(item);
}

template <class Query>
bool RepoCheck::query(Query&& q) {
    try {
        return q() == ok;
    } catch (const Exception& e) {
        // Damage the catalogue's own check missed still gets its words.
        const std::string why = e.status().message();
        if (!why.empty() && report_.catalogue_damage.empty())
            report_.catalogue_damage.push_back(why);
        return false;
    }
}

void RepoCheck::check_catalogue() {
    for (std::string& line : repo_.catalogue().verify())
        report_.catalogue_damage.push_back(std::move(line));
}

CheckReport RepoCheck::run() {
    check_catalogue();
    DeviceList devices;
    if (!query([&] { return repo_.list_devices(devices); })) report_.catalogue_unreadable = true;
    for (const rtl::U8String& device : devices) {
        TaskIdList tasks;
        if (!query([&] { return repo_.list_tasks(device, tasks); }))
            report_.catalogue_unreadable = true;
        for (const TaskId task : tasks) {
            IdList backups;
            if (!query([&] { return repo_.list_backups(task, backups); })) {
                ++report_.unreadable_backups;
                continue;
            }
            for (const Id& backup : backups) {
                BackupInfo info(kFieldAll);
                if (!query([&] { return repo_.get_backup(backup, info); })) {
                    ++report_.unreadable_backups;
                    continue;
                }
                check_backup(info);
            }
        }
    }
    return std::move(report_);
}

void RepoCheck::check_backup(const BackupInfo& info) {
    ++report_.backups;
    backup_label_ = info.device + " " + info.path + " " + info.time;
    check_node(info.root, info.path);
}

void RepoCheck::check_node(const Node& node, const std::string& where) {
    if (progress_) progress_(report_, where);
    if (node.type == kNodeDir) {
        NodeList children;
        if (!check_listing(node, where, children)) return;
        for (const Node& child : children) check_node(child, where + "/" + child.name);
    } else if (node.type == kNodeFile || node.type == kNodeSymlink) {
        check_content(node, where);  // a link's target text is stored content too
    }
}

bool RepoCheck::check_listing(const Node& dir, const std::string& where, NodeList& children) {
    if (bad_.count(dir.id)) {
        problem(dir.id, report_.problems[bad_[dir.id]].code, where);
        return false;
    }
    try {
        children = repo_.read_listing(dir.id);  // checked against its id while read
        if (sound_.insert(dir.id)) ++report_.objects;
        return true;
    } catch (const Exception& e) {
        problem(dir.id, e.code() == not_found ? not_found : failed, where);
        return false;
    }
}

void RepoCheck::check_content(const Node& file, const std::string& where) {
    if (sound_.contains(file.id)) return;
    if (const auto it = bad_.find(file.id); it != bad_.end()) {
        problem(file.id, report_.problems[it->second].code, where);
        return;
    }
    uint64_t size = 0;
    try {
        size = repo_.object_size(file.id).first;
    } catch (const Exception& e) {
        problem(file.id, e.code() == not_found ? not_found : failed, where);
        return;
    }
    Sha256 running;
    bool whole = true;
    try {
        repo_.walk_blocks(file.id, size, [&](const Id& block, uint64_t block_size) {
            if (block_size > kBlockSize) return;  // an index: judged by the running hash
            ++report_.objects;
            try {
                // The header must agree with the index that lists the leaf:
                // a wrong size there misleads every reader that trusts it.
                if (repo_.object_size(block).first != block_size) {
                    whole = false;
                    problem(block, failed, where);
                    return;
                }
                if (!options_.headers_only) {
                    repo_.read_payload(buffer_.data(), block_size, block);
                    running.update(buffer_.data(), block_size);
                    report_.bytes += block_size;
                }
            } catch (const Exception& e) {
                whole = false;
                problem(block, e.code() == not_found ? not_found : failed, where);
            }
        });
    } catch (const Exception& e) {
        // An index object that cannot be read: every block under it is lost.
        problem(file.id, e.code() == not_found ? not_found : failed, where);
        return;
    }
    if (!whole) return;
    if (!options_.headers_only && size > kBlockSize && running.finish() != file.id) {
        problem(file.id, failed, where);  // the leaves are sound: the index lists the wrong ones
        return;
    }
    sound_.insert(file.id);
}

}  // namespace backup
