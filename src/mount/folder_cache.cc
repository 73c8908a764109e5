/*
 * Keeps loaded folders by listing id in least-recently-used order, each charged its entry count
 * against the budget. Loading runs outside the mutex, so two callers may load one listing at once;
 * the first to finish is kept.
 */
#include "src/mount/folder_cache.h"

#include <algorithm>

namespace backup {

// The binary search needs entries sorted by byte order of their names.
const Node* StoredFolder::find(std::string_view name) const {
    const auto at =
        std::lower_bound(entries.begin(), entries.end(), name,
                         [](const Node& n, std::string_view v) { return n.name.view() < v; });
    return at != entries.end() && at->name.view() == name ? &*at : nullptr;
}

std::shared_ptr<const StoredFolder> FolderCache::get(const Id& listing, const Load& load) {
    {
        std::lock_guard lock(mutex_);
        if (const auto found = kept_.find(listing); found != kept_.end()) {
            ages_.splice(ages_.begin(), ages_, found->second.age);
            return found->second.folder;
        }
    }
    // Two readers may load one folder at once; the second keeps its own copy only.
    auto folder = std::make_shared<const StoredFolder>(load());
    std::lock_guard lock(mutex_);
    // A second load of a listing already kept is returned but not added, so held_ counts each
    // listing once.
    if (kept_.count(listing) != 0) return folder;
    ages_.push_front(listing);
    kept_.emplace(listing, Kept{folder, ages_.begin()});
    held_ += folder->entries.size();
    // The newest folder stays even alone over budget. E.g. budget 1000, held 900, new folder 300:
    // the oldest are evicted until held is 1000 or less.
    while (held_ > budget_ && ages_.size() > 1) {
        const auto oldest = kept_.find(ages_.back());
        held_ -= oldest->second.folder->entries.size();
        kept_.erase(oldest);
        ages_.pop_back();
    }
    return folder;
}

size_t FolderCache::held_entries() const {
    std::lock_guard lock(mutex_);
    return held_;
}

}  // namespace backup
