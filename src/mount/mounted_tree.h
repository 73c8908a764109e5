// The repository as a read-only tree of paths, for the FUSE front:
// /<machine>/<source path>/<version>/<stored entries>, each source with a
// "latest" link. The levels above the versions come from the catalogue and
// are read again when older than `refresh` (not while another process holds
// the folder: the last ones serve meanwhile, so what was seen stays
// browsable during a backup); stored folders and file blocks
// are read when first asked for, through bounded caches. Every answer is 0
// or an errno; a stored entry that cannot be read fails alone (EIO) and is
// named in the log.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/mount/block_cache.h"
#include "src/mount/content_blocks.h"
#include "src/mount/folder_cache.h"
#include "src/mount/read_ahead.h"
#include "src/mount/repo_session.h"
#include "src/mount/source_tree.h"

namespace backup {

struct MountSettings {
    std::chrono::milliseconds refresh{2000};  // how old the catalogue's levels may grow
    uint64_t block_budget = 32 << 20;         // decoded blocks kept
    size_t folder_budget = 65536;             // stored folder entries kept
    uid_t uid = 0;                            // the owner shown for everything
    gid_t gid = 0;
    int64_t started = 0;  // the time shown for the folders above the versions
    std::function<void(const std::string&)> log;
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

class MountedTree {
  public:
    // A stored file opened for reading.
    class OpenFile {
      public:
        OpenFile(std::string path, const Node& node)
            : path_(std::move(path)), node_(node), blocks_(node.id, node.size) {}

      private:
        friend class MountedTree;
        const std::string path_;
        const Node node_;
        ContentBlocks blocks_;
        std::atomic<uint64_t> read_ahead_at_{0};  // the block offset last handed to read-ahead
    };
    using Entries = std::vector<std::pair<std::string, struct stat>>;

    MountedTree(RepoSession& session, MountSettings settings);

    int stat(std::string_view path, struct stat& out);
    int list(std::string_view path, Entries& out);
    int read_link(std::string_view path, std::string& target);
    int open(std::string_view path, std::unique_ptr<OpenFile>& file);
    // Bytes read (short only at the end), or minus an errno.
    long read(OpenFile& file, char* out, size_t size, uint64_t offset);

  private:
    struct Place;
    int resolve(std::string_view path, Place& place);
    int descend_stored(Place& place, std::string_view component, std::string_view folder_path);
    std::shared_ptr<const SourceTree> sources();
    std::shared_ptr<const StoredFolder> folder(const Node& node, std::string_view path);
    StoredFolder load_folder(const Node& node, std::string_view path);
    BlockCache::Bytes block(const ContentBlocks::Block& b);
    void read_ahead(OpenFile& file, uint64_t from, const ContentBlocks::ReadIndex& read_index);
    struct stat synthetic_folder() const;
    struct stat stat_of(const Node& node) const;
    int answer_failure(std::string_view path, const std::exception& e);

    RepoSession& session_;
    MountSettings settings_;
    FolderCache folders_;
    BlockCache blocks_;
    std::mutex sources_mutex_;
    std::shared_ptr<const SourceTree> sources_;
    std::chrono::steady_clock::time_point sources_read_;
    bool reading_sources_ = false;  // one thread reads them; the others take the last ones
    ReadAhead ahead_{2, 4};         // last: its threads end before what they use
};

}  // namespace backup
