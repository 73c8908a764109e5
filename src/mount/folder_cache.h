// Stored folders as the mount lists them: entries sorted by name with their
// sizes, kept by listing id (a listing never changes) for the folders used
// most recently, within a budget of entries. Nothing is read before a
// folder is first asked for.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/base/block.h"
#include "src/content/node.h"

namespace backup {

struct StoredFolder {
    std::vector<Node> entries;  // by name, byte for byte
    const Node* find(std::string_view name) const;
};

class FolderCache {
  public:
    using Load = std::function<StoredFolder()>;

    explicit FolderCache(size_t entry_budget) : budget_(entry_budget) {}
    FolderCache(const FolderCache&) = delete;
    FolderCache& operator=(const FolderCache&) = delete;

    std::shared_ptr<const StoredFolder> get(const Id& listing, const Load& load);
    size_t held_entries() const;

  private:
    struct Kept {
        std::shared_ptr<const StoredFolder> folder;
        std::list<Id>::iterator age;
    };
    const size_t budget_;
    mutable std::mutex mutex_;
    std::unordered_map<Id, Kept, IdHash> kept_;
    std::list<Id> ages_;  // most recently used first
    size_t held_ = 0;
};

}  // namespace backup
