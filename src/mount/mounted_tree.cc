/*
 * Answers FUSE paths from two layers: the catalogue's SourceTree of machines, source path folders,
 * versions and latest links, refreshed by sources() and shared through shared_ptr, and stored
 * content read from the repository under a session lease. resolve walks a path's components
 * through the Place states, and stat, list, read_link and open answer from the Place it ends on.
 * Stored folders come through folders_ keyed by node id, file bytes through blocks_ keyed by block
 * id, and read sends the next block to ahead_. Each public method turns an exception into a logged
 * -EINTR or -EIO.
 */
#include "src/mount/mounted_tree.h"

#include <errno.h>

#include <algorithm>
#include <cstring>

#include "src/base/exception.h"
#include "src/browse/browse.h"
#include "src/content/buffer_pool.h"
#include "src/mount/mount_names.h"

namespace backup {
namespace {

// Empty components are skipped: "/a//b/" gives {"a", "b"}, and "/" gives nothing, which resolve
// takes as the top level.
std::vector<std::string_view> components_of(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const size_t end = path.find('/');
        if (end != 0) parts.push_back(path.substr(0, end));
        if (end == std::string_view::npos) break;
        path.remove_prefix(end + 1);
    }
    return parts;
}

// The name a file backed up on its own has inside its version's folder.
std::string file_name_of(const BackupInfo& version) {
    const std::string_view path = version.path.view();
    const size_t slash = path.rfind('/');
    // The part after the last "/", or the whole path without one; a name that cannot be shown,
    // such as the empty one after a trailing "/", becomes "file".
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return presentable_name(name) ? std::string(name) : "file";
}

mode_t type_bits(int32_t type) {
    switch (type) {
        case kNodeDir:
            // Any type besides folder and symlink is shown as a regular file.
            return S_IFDIR;
        case kNodeSymlink:
            return S_IFLNK;
        default:
            return S_IFREG;
    }
}

}  // namespace

struct MountedTree::Place {
    // Which fields count depends on kind: path_folder and latest_link use folder, file_version and
    // stored use version and node, top uses only tree.
    enum Kind { top, path_folder, file_version, stored, latest_link } kind = top;
    std::shared_ptr<const SourceTree> tree;  // keeps `folder` and `version` alive
    const PathFolder* folder = nullptr;
    const BackupInfo* version = nullptr;
    Node node;
};

// folders_ and blocks_ read their budgets from settings_, which works only because settings_ is
// declared, and so moved in, before them.
MountedTree::MountedTree(RepoSession& session, MountSettings settings)
    : session_(session),
      settings_(std::move(settings)),
      folders_(settings_.folder_budget),
      blocks_(settings_.block_budget) {}

int MountedTree::answer_failure(std::string_view path, const std::exception& e) {
    if (settings_.log) settings_.log(std::string(path) + ": " + e.what());
    const auto* core = dynamic_cast<const Exception*>(&e);
    // Only the core Exception with code stopped, a wait cut short by an interruption, becomes
    // EINTR; every other failure is EIO.
    return core != nullptr && core->code() == stopped ? -EINTR : -EIO;
}

std::shared_ptr<const SourceTree> MountedTree::sources() {
    std::unique_lock lock(sources_mutex_);
    const auto now = settings_.now();
    // The held tree is kept while younger than refresh, while another thread is reading, or while
    // the repository cannot be had without waiting; with no tree yet, a read is always made.
    if (sources_ &&
        (now - sources_read_ < settings_.refresh || reading_sources_ || !session_.at_hand()))
        return sources_;
    reading_sources_ = true;
    // Unlocked for the slow read so other threads keep serving the previous tree; reading_sources_
    // lets only this thread read.
    lock.unlock();
    std::shared_ptr<const SourceTree> read;
    try {
        RepoSession::Lease lease = session_.lease();
        read = std::make_shared<const SourceTree>(read_source_tree(lease.repo()));
    } catch (const std::exception& e) {
        lock.lock();
        reading_sources_ = false;
        // With no earlier tree there is nothing to serve, so the failure goes to the calling
        // public method, which answers it.
        if (!sources_) throw;
        answer_failure("/", e);  // the levels read last stay until a read succeeds
        return sources_;
    }
    lock.lock();
    reading_sources_ = false;
    sources_ = read;
    // The time recorded is when this read began, taken before the lock was released.
    sources_read_ = now;
    return sources_;
}

StoredFolder MountedTree::load_folder(const Node& node, std::string_view path) {
    RepoSession::Lease lease = session_.lease();
    Repository& repo = lease.repo();
    StoredFolder folder;
    for (Node& child : repo.read_listing(node.id)) {
        if (!presentable_name(child.name.view())) {
            if (settings_.log)
                settings_.log(std::string(path) + ": a stored name that cannot be a file name (" +
                              child.name.str() + ") is left out");
            continue;
        }
        try {
            // A size that cannot be read is left at 0 rather than failing the whole listing.
            child.size = repo.object_size(child.id).first;
        } catch (const Exception&) {
            child.size = 0;  // its own open says what is wrong
        }
        folder.entries.push_back(std::move(child));
    }
    // Entries are kept in name_less order.
    std::sort(folder.entries.begin(), folder.entries.end(), name_less);
    return folder;
}

std::shared_ptr<const StoredFolder> MountedTree::folder(const Node& node, std::string_view path) {
    // The loader runs only on a miss; two paths reaching the same folder id share one cached
    // entry.
    return folders_.get(node.id, [&] { return load_folder(node, path); });
}

int MountedTree::descend_stored(Place& place, std::string_view component,
                                std::string_view folder_path) {
    if (place.node.type != kNodeDir) return -ENOTDIR;
    const Node* child = folder(place.node, folder_path)->find(component);
    if (child == nullptr) return -ENOENT;
    place.node = *child;
    return 0;
}

int MountedTree::resolve(std::string_view path, Place& place) {
    // One snapshot serves the whole walk even if a refresh lands meanwhile; the raw folder and
    // version pointers point into it and place.tree keeps it alive.
    place = Place{};
    place.tree = sources();
    std::string walked;  // the folder the next component is in, for the log
    for (const std::string_view c : components_of(path)) {
        const std::string name(c);
        // The folder holding the current component, "/" for the first one, used to name it in the
        // log.
        const std::string folder_path = walked.empty() ? "/" : walked;
        walked += "/" + name;
        switch (place.kind) {
            case Place::top: {
                const auto m = place.tree->machines.find(name);
                if (m == place.tree->machines.end()) return -ENOENT;
                place.kind = Place::path_folder;
                place.folder = &m->second;
                break;
            }
            case Place::path_folder: {
                const PathFolder& here = *place.folder;
                // Subfolders are tried before versions and versions before "latest", so a
                // subfolder with the name "latest" hides the link.
                if (const auto f = here.folders.find(name); f != here.folders.end()) {
                    place.folder = &f->second;
                } else if (const auto v = here.versions.find(name); v != here.versions.end()) {
                    place.version = &v->second;
                    place.node = v->second.root;
                    // A version whose root is a folder is entered directly; a single-file version
                    // gets a made-up folder that holds that one file.
                    place.kind = place.node.type == kNodeDir ? Place::stored : Place::file_version;
                } else if (name == "latest" && !here.latest.empty()) {
                    place.kind = Place::latest_link;
                } else {
                    return -ENOENT;
                }
                break;
            }
            case Place::file_version: {
                if (name != file_name_of(*place.version)) return -ENOENT;
                RepoSession::Lease lease = session_.lease();
                // The file's size is read from the repository here, when it becomes a stored
                // entry.
                place.node.size = lease.repo().object_size(place.node.id).first;
                place.kind = Place::stored;
                break;
            }
            case Place::stored:
                if (const int e = descend_stored(place, name, folder_path); e != 0) return e;
                break;
            case Place::latest_link:
                return -ENOTDIR;
        }
    }
    return 0;
}

struct stat MountedTree::synthetic_folder() const {
    struct stat st {};
    // Made-up folders are read and enter only, owned as settings say and dated by
    // settings_.started.
    st.st_mode = S_IFDIR | 0555;
    st.st_nlink = 1;
    st.st_uid = settings_.uid;
    st.st_gid = settings_.gid;
    st.st_mtime = st.st_atime = st.st_ctime = settings_.started;
    return st;
}

struct stat MountedTree::stat_of(const Node& node) const {
    struct stat st {};
    // The permission bits come from the stored mode, masked to 07777, and the type from type_bits.
    st.st_mode = type_bits(node.type) | (static_cast<mode_t>(node.mode) & 07777);
    st.st_nlink = 1;
    st.st_uid = settings_.uid;
    st.st_gid = settings_.gid;
    st.st_size = node.size == kUnknownSize ? 0 : static_cast<off_t>(node.size);
    // Rounded up to 512-byte units: 1000 bytes gives (1000 + 511) / 512 = 2.
    st.st_blocks = (st.st_size + 511) / 512;
    st.st_blksize = 1 << 17;
    st.st_mtime = st.st_atime = st.st_ctime = node.mtime;
    return st;
}

int MountedTree::stat(std::string_view path, struct stat& out) {
    try {
        Place place;
        if (const int e = resolve(path, place); e != 0) return e;
        switch (place.kind) {
            case Place::top:
            case Place::path_folder:
            case Place::file_version:
                // The top, source path folders and single-file versions all look like made-up
                // folders.
                out = synthetic_folder();
                return 0;
            case Place::latest_link:
                out = synthetic_folder();
                out.st_mode = S_IFLNK | 0777;
                // A link's size is the length of its target text.
                out.st_size = static_cast<off_t>(place.folder->latest.size());
                return 0;
            case Place::stored:
                out = stat_of(place.node);
                return 0;
        }
        return -EIO;
    } catch (const std::exception& e) {
        return answer_failure(path, e);
    }
}

int MountedTree::list(std::string_view path, Entries& out) {
    try {
        Place place;
        if (const int e = resolve(path, place); e != 0) return e;
        switch (place.kind) {
            case Place::top:
                for (const auto& [name, machine] : place.tree->machines)
                    out.emplace_back(name, synthetic_folder());
                return 0;
            case Place::path_folder: {
                const PathFolder& here = *place.folder;
                for (const auto& [name, below] : here.folders)
                    out.emplace_back(name, synthetic_folder());
                for (const auto& [name, version] : here.versions)
                    out.emplace_back(name, version.root.type == kNodeDir ? stat_of(version.root)
                                                                         : synthetic_folder());
                if (!here.latest.empty()) {
                    struct stat link = synthetic_folder();
                    link.st_mode = S_IFLNK | 0777;
                    link.st_size = static_cast<off_t>(here.latest.size());
                    out.emplace_back("latest", link);
                }
                return 0;
            }
            case Place::file_version: {
                Place file;
                const std::string name = file_name_of(*place.version);
                // The one file is resolved again by its path, because resolve's file_version step
                // is what reads its size.
                if (const int e = resolve(std::string(path) + "/" + name, file); e != 0) return e;
                out.emplace_back(name, stat_of(file.node));
                return 0;
            }
            case Place::stored: {
                if (place.node.type != kNodeDir) return -ENOTDIR;
                for (const Node& entry : folder(place.node, path)->entries)
                    out.emplace_back(entry.name.str(), stat_of(entry));
                return 0;
            }
            case Place::latest_link:
                return -ENOTDIR;
        }
        return -EIO;
    } catch (const std::exception& e) {
        return answer_failure(path, e);
    }
}

int MountedTree::read_link(std::string_view path, std::string& target) {
    try {
        Place place;
        if (const int e = resolve(path, place); e != 0) return e;
        if (place.kind == Place::latest_link) {
            target = place.folder->latest;
            return 0;
        }
        // Anything but a stored symlink or a latest link answers EINVAL, as readlink does for what
        // is not a link.
        if (place.kind != Place::stored || place.node.type != kNodeSymlink) return -EINVAL;
        RepoSession::Lease lease = session_.lease();
        const std::optional<std::string> stored = link_target(lease.repo(), place.node);
        // An unreadable target is logged and answered EIO rather than thrown.
        if (!stored) {
            if (settings_.log)
                settings_.log(std::string(path) + ": the link's target cannot be read");
            return -EIO;
        }
        target = *stored;
        return 0;
    } catch (const std::exception& e) {
        return answer_failure(path, e);
    }
}

int MountedTree::open(std::string_view path, std::unique_ptr<OpenFile>& file) {
    try {
        Place place;
        if (const int e = resolve(path, place); e != 0) return e;
        // Made-up levels and stored folders answer EISDIR; stored entries that are neither folder
        // nor file answer EINVAL.
        if (place.kind != Place::stored || place.node.type == kNodeDir) return -EISDIR;
        if (place.node.type != kNodeFile) return -EINVAL;
        file = std::make_unique<OpenFile>(std::string(path), place.node);
        return 0;
    } catch (const std::exception& e) {
        return answer_failure(path, e);
    }
}

BlockCache::Bytes MountedTree::block(const ContentBlocks::Block& b) {
    // The loader runs only on a miss, into a buffer of exactly the block's stated length, with a
    // pooled buffer pair taken for the decoding.
    return blocks_.get(b.id, [&] {
        auto bytes = std::make_shared<std::vector<uint8_t>>(b.length);
        RepoSession::Lease lease = session_.lease();
        BufferLease pair = buffer_pool().take();
        // Each block is checked against its id: no whole-content hash here.
        lease.repo().read_payload_with(pair.envelope(), bytes->data(), b.length, b.id);
        return BlockCache::Bytes(std::move(bytes));
    });
}

// The block after the one just read, once per block whatever the number of
// reads into it.
void MountedTree::read_ahead(OpenFile& file, uint64_t from,
                             const ContentBlocks::ReadIndex& read_index) {
    // exchange records the offset and returns the previous one, so reads that end in the same
    // block post at most one job; nothing is posted past the file's end.
    if (from >= file.node_.size || file.read_ahead_at_.exchange(from) == from) return;
    const ContentBlocks::Block next = file.blocks_.at(from, read_index);
    // The job only fills blocks_; its result is dropped, and a later read finds the block cached.
    ahead_.post([this, next] { block(next); });
}

long MountedTree::read(OpenFile& file, char* out, size_t size, uint64_t offset) {
    const uint64_t length = file.node_.size;
    if (offset >= length) return 0;
    // Clamped to the file: length 100, offset 90, size 4096 gives 10 bytes.
    size = static_cast<size_t>(std::min<uint64_t>(size, length - offset));
    // Called by blocks_.at when it needs index bytes it lacks, each call under its own lease.
    const ContentBlocks::ReadIndex read_index = [this](const Id& id, uint64_t index_length) {
        std::vector<uint8_t> ids(index_length);
        RepoSession::Lease lease = session_.lease();
        lease.repo().read_payload(ids.data(), index_length, id);
        return ids;
    };
    try {
        size_t done = 0;
        while (done < size) {
            const uint64_t at = offset + done;
            const ContentBlocks::Block b = file.blocks_.at(at, read_index);
            const BlockCache::Bytes bytes = block(b);
            const uint64_t within = at - b.offset;
            const size_t n =
                static_cast<size_t>(std::min<uint64_t>(b.length - within, size - done));
            if (bytes->size() < within + n)
                STOWBOX_THROW_MSG(failed, 0, "a block shorter than its index says");
            std::memcpy(out + done, bytes->data() + within, n);
            done += n;
            // Only after the request's last copy, for the block after the one it ended in.
            if (done == size) read_ahead(file, b.offset + b.length, read_index);
        }
        return static_cast<long>(done);
    } catch (const std::exception& e) {
        // A failure after some bytes were copied still answers minus an errno, not a short count.
        return answer_failure(file.path_, e);
    }
}

}  // namespace backup
