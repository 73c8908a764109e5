// Two repository folders for the copy tests, backups built object by object
// (small files, a file of two blocks, a sub-folder), and the checks that a
// destination holds a backup's whole tree.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "src/base/local_time.h"
#include "src/config/installation_identity.h"
#include "src/content/repo_check.h"
#include "src/crypto/sha.h"
#include "src/repository/repository.h"
#include "src/store/object.h"
#include "src/sync/envelope_copy.h"
#include "src/task/clean_settings.h"
#include "src/task/compress_task.h"
#include "src/task/scheduler.h"
#include "src/task/task_runner.h"
#include "tests/src/mem_repo.h"
#include "tests/src/status_expect.h"
#include "tests/src/task/recording_listener.h"
#include "tests/src/temp_dir.h"

namespace backup::test {

inline const rtl::U8String kOwnMachine("100000001");
inline const rtl::U8String kOtherMachine("200000002");

// Stores `content` as the content model does: one leaf, or leaves and an index.
inline Id put_content(Repository& repo, const std::string& content) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(content.data());
    Id id;
    if (content.size() <= kBlockSize) {
        repo.store_bytes(bytes, content.size(), id);
        return id;
    }
    std::string ids;
    for (size_t at = 0; at < content.size(); at += kBlockSize) {
        Id leaf;
        repo.store_bytes(bytes + at, std::min<size_t>(kBlockSize, content.size() - at), leaf);
        ids.append(reinterpret_cast<const char*>(leaf.data()), leaf.kBytes);
    }
    id = sha256(content);
    repo.put_object(reinterpret_cast<const uint8_t*>(ids.data()), ids.size(), content.size(), id);
    return id;
}

inline Node file_node(Repository& repo, const std::string& name, const std::string& content) {
    Node n;
    n.type = kNodeFile, n.mode = 0644, n.name = name, n.id = put_content(repo, content);
    return n;
}

inline Node dir_node(Repository& repo, const std::string& name, std::vector<Node> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const Node& a, const Node& b) { return a.name.str() < b.name.str(); });
    std::string listing;
    for (const Node& n : entries) append_listing_line(listing, n);
    Node d;
    d.type = kNodeDir, d.mode = 0755, d.name = name, d.id = put_content(repo, listing);
    return d;
}

// The files of a backup tagged `tag`: compressible, one of two blocks.
inline std::vector<std::pair<std::string, std::string>> files_of(const std::string& tag) {
    std::string big;
    while (big.size() < kBlockSize + 300000) big += "block text of " + tag + " ";
    return {{"a.txt", "small " + tag + std::string(5000, 'a')},
            {"big.bin", big},
            {"b.txt", "second " + tag + std::string(3000, 'b')},
            {"sub/c.txt", "deep " + tag + std::string(4000, 'c')}};
}

// A backup of /data/<tag> holding files_of(tag); its id.
inline Id add_tree_backup(Repository& repo, const rtl::U8String& device, const std::string& tag,
                          const std::string& time) {
    std::vector<Node> top, sub;
    for (const auto& [path, content] : files_of(tag)) {
        if (path.rfind("sub/", 0) == 0)
            sub.push_back(file_node(repo, path.substr(4), content));
        else
            top.push_back(file_node(repo, path, content));
    }
    top.push_back(dir_node(repo, "sub", sub));
    BackupInfo info(kFieldAll);
    info.device = device, info.path = "/data/" + tag, info.time = time;
    info.root = dir_node(repo, tag, top);
    EXPECT_EQ(repo.add_backup(info), ok);
    repo.commit();
    return info.id;
}

// Every object of the subtree under `node` as `source` stores it.
inline void collect_objects(Repository& source, const Node& node, std::vector<Id>& out) {
    source.walk_blocks(node.id, kUnknownSize, [&](const Id& id, uint64_t) { out.push_back(id); });
    if (node.type == kNodeDir)
        for (const Node& child : source.read_listing(node.id)) collect_objects(source, child, out);
}

// Whether `destination` holds every object of `node`'s subtree.
inline bool holds_subtree(Repository& source, Repository& destination, const Node& node) {
    std::vector<Id> ids;
    collect_objects(source, node, ids);
    return std::all_of(ids.begin(), ids.end(),
                       [&](const Id& id) { return destination.exists(id); });
}

// For every node of the tree that `destination` has: its whole subtree is
// there too. Returns the path of the first node breaking that, or "".
inline std::string first_incomplete(Repository& source, Repository& destination, const Node& node,
                                    const std::string& path = "") {
    const std::string here = path + "/" + node.name.str();
    if (destination.exists(node.id) && !holds_subtree(source, destination, node)) return here;
    if (node.type == kNodeDir)
        for (const Node& child : source.read_listing(node.id))
            if (std::string bad = first_incomplete(source, destination, child, here); !bad.empty())
                return bad;
    return "";
}

inline bool has_backup(Repository& repo, const Id& id, uint8_t* compress = nullptr) {
    BackupInfo info(kFieldCompress);
    if (repo.get_backup(id, info) != ok) return false;
    if (compress) *compress = info.compress;
    return true;
}

// Members are public: the tables of cases and the shared checks use them.
class SyncFixture : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        if (!has_installation_identity())
            set_installation_identity({rtl::U8String("org"), kOwnMachine, test_installation_key()});
    }
    void SetUp() override {
        first = open("first");
        second = open("second");
    }

    std::shared_ptr<Repository> open(const std::string& name) {
        const std::string folder = dir.file(name);
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        return std::dynamic_pointer_cast<Repository>(
            open_repository(file_locator(folder), false, FolderUse::create));
    }

    // Runs `task` to its end; `listener` may hook its progress.
    static int32_t run(Task& task, RecordingListener* listener = nullptr) {
        RecordingListener own;
        return run_and_wait(task, listener ? listener : &own).code();
    }

    void compress(const std::shared_ptr<Repository>& repo) {
        CompressTask task;
        task.repo = repo;
        ASSERT_EQ(run(task), ok);
    }

    Node root_of(Repository& repo, const Id& backup) {
        BackupInfo info(kFieldRoot);
        EXPECT_EQ(repo.get_backup(backup, info), ok);
        return info.root;
    }

    size_t object_count(Repository& repo) {
        IdList ids;
        EXPECT_OK(repo.list_objects(ids));
        return ids.size();
    }

    const std::string now = local_time_of(std::time(nullptr));
    const std::string old = "2001-01-01 00:00:00";
    std::optional<Scheduler> scheduler{std::in_place};  // the agent brings its own
    TempDir dir;
    std::shared_ptr<Repository> first, second;
};

}  // namespace backup::test
