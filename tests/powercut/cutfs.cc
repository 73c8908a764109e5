// cutfs: a pass-through FUSE file system that keeps a model of what a power
// cut would leave, and applies it when unmounted.
//
//   cutfs BACKING MOUNTPOINT [--keep-all | --keep-prefix SEED]
//
// Runs in the foreground until the mount point is unmounted; then BACKING is
// rewritten to the durable state: each file's bytes as of its last fsync or
// fdatasync (or write through an O_SYNC/O_DSYNC handle), each folder's names
// as of its last fsync. Whatever BACKING holds at mount time counts as
// durable. --keep-all leaves BACKING as it is (a clean shutdown);
// --keep-prefix keeps, of each file's writes since its last sync, the first
// k in the order they came (k drawn from SEED for each file), as a disk that
// wrote some of its queue before the cut.
//
// Identity: every file, folder and link is a node; a name in a folder maps
// to the backing inode, which maps to a node while it has a live name (an
// inode number freed by its last unlink may come back for a new file, which
// then gets a node of its own). Open handles carry their node, so an
// unlinked open file still syncs into the right place.
//
// Limits: modes are durable at once, times and owners are not modelled, a
// file with two names (link) is written out once per durable name, and
// extended attributes and locks are the kernel's (local) business.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

namespace fs = std::filesystem;
using NodeId = uint64_t;

enum class Kind { file, folder, link };

struct Node {
    Kind kind = Kind::file;
    mode_t mode = 0644;
    std::string link_target;
    bool has_data = false;                   // a durable copy lies in the shadow folder
    std::vector<std::pair<off_t, std::string>> unsynced;  // writes since the last sync, in order
    std::map<std::string, NodeId> entries;   // folders: the durable names
};

struct Handle {
    int fd;
    NodeId node;
    bool sync_writes;
};

class Model {
  public:
    std::mutex mutex;
    std::unordered_map<NodeId, Node> nodes;
    std::unordered_map<ino_t, NodeId> by_ino;
    NodeId root = 0;
    std::string backing;
    std::string shadow;  // durable copies of file contents, one per node
    int backing_fd = -1;
    bool keep_all = false;
    bool keep_prefix = false;
    std::mt19937_64 random;

    NodeId add(ino_t ino, Kind kind, mode_t mode) {
        const NodeId id = next_++;
        Node& node = nodes[id];
        node.kind = kind;
        node.mode = mode & 07777;
        by_ino[ino] = id;
        return id;
    }

    std::string shadow_of(NodeId id) const { return shadow + "/" + std::to_string(id); }

  private:
    NodeId next_ = 1;
};

Model g;

Kind kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return Kind::folder;
    if (S_ISLNK(mode)) return Kind::link;
    return Kind::file;
}

// Mount paths ("/a/b") relative to the backing folder's descriptor.
const char* rel(const char* path) {
    return path[1] == '\0' ? "." : path + 1;
}

int fail() {
    return -errno;
}

bool copy_fd_to(int from, const std::string& to) {
    const std::string temporary = to + ".tmp";
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return false;
    char buffer[1 << 16];
    off_t at = 0;
    bool good = true;
    while (true) {
        const ssize_t n = ::pread(from, buffer, sizeof buffer, at);
        if (n < 0) { good = false; break; }
        if (n == 0) break;
        if (::write(out, buffer, static_cast<size_t>(n)) != n) { good = false; break; }
        at += n;
    }
    ::close(out);
    return good && ::rename(temporary.c_str(), to.c_str()) == 0;
}

// The node behind a live name; one is made for a name that appeared
// without passing through here (there should be none).
NodeId node_at(int dir_fd, const char* name) {
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    if (auto it = g.by_ino.find(st.st_ino); it != g.by_ino.end()) return it->second;
    std::fprintf(stderr, "cutfs: %s appeared without being created here\n", name);
    return g.add(st.st_ino, kind_of(st.st_mode), st.st_mode);
}

// The folder's live names become its durable ones.
int sync_folder_names(int dir_fd) {
    const int fd = ::dup(dir_fd);
    if (fd < 0) return fail();
    ::lseek(fd, 0, SEEK_SET);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return -EIO;
    }
    struct stat self {};
    ::fstat(dir_fd, &self);
    std::map<std::string, NodeId> entries;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (const NodeId id = node_at(dir_fd, e->d_name)) entries[e->d_name] = id;
    }
    ::closedir(dir);
    auto it = g.by_ino.find(self.st_ino);
    if (it == g.by_ino.end()) return -EIO;
    g.nodes[it->second].entries = std::move(entries);
    return 0;
}

void sync_file_data(const Handle& h) {
    // The handle may be write-only; a reader of the same file, linked or not.
    const std::string self = "/proc/self/fd/" + std::to_string(h.fd);
    const int reader = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    const bool copied = reader >= 0 && copy_fd_to(reader, g.shadow_of(h.node));
    if (reader >= 0) ::close(reader);
    if (copied) {
        g.nodes[h.node].has_data = true;
        g.nodes[h.node].unsynced.clear();
    } else {
        std::fprintf(stderr, "cutfs: cannot keep the durable copy of node %llu: %s\n",
                     static_cast<unsigned long long>(h.node), std::strerror(errno));
    }
}

// Whatever BACKING holds at mount time is durable.
void adopt(int dir_fd, NodeId dir_node) {
    const int fd = ::dup(dir_fd);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) return;
    std::map<std::string, NodeId> entries;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const NodeId id = g.add(st.st_ino, kind_of(st.st_mode), st.st_mode);
        entries[e->d_name] = id;
        Node& node = g.nodes[id];
        if (node.kind == Kind::folder) {
            const int child = ::openat(dir_fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (child >= 0) {
                adopt(child, id);
                ::close(child);
            }
        } else if (node.kind == Kind::link) {
            char target[4096];
            const ssize_t n = ::readlinkat(dir_fd, e->d_name, target, sizeof target);
            if (n >= 0) node.link_target.assign(target, static_cast<size_t>(n));
        } else {
            const int file = ::openat(dir_fd, e->d_name, O_RDONLY | O_NOFOLLOW);
            if (file >= 0) {
                node.has_data = copy_fd_to(file, g.shadow_of(id));
                ::close(file);
            }
        }
    }
    ::closedir(dir);
    g.nodes[dir_node].entries = std::move(entries);
}

void replay_some_writes(const Node& node, const std::string& path) {
    if (node.unsynced.empty()) return;
    const size_t kept = std::uniform_int_distribution<size_t>(0, node.unsynced.size())(g.random);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    for (size_t i = 0; i < kept; ++i) {
        const auto& [offset, bytes] = node.unsynced[i];
        if (::pwrite(fd, bytes.data(), bytes.size(), offset) != static_cast<ssize_t>(bytes.size()))
            std::perror("cutfs: replaying a write");
    }
    ::close(fd);
}

// Writes the durable tree under `at` (which exists).
void write_durable(NodeId dir_node, const std::string& at, std::set<NodeId>& visited) {
    for (const auto& [name, id] : g.nodes[dir_node].entries) {
        const Node& node = g.nodes[id];
        const std::string path = at + "/" + name;
        if (node.kind == Kind::folder) {
            if (!visited.insert(id).second) continue;  // a folder durable in two places
            ::mkdir(path.c_str(), node.mode | 0700);
            write_durable(id, path, visited);
            ::chmod(path.c_str(), node.mode);
        } else if (node.kind == Kind::link) {
            ::symlink(node.link_target.c_str(), path.c_str());
        } else {
            std::error_code ec;
            if (node.has_data) fs::copy_file(g.shadow_of(id), path, ec);
            else ::close(::open(path.c_str(), O_WRONLY | O_CREAT, 0600));
            if (g.keep_prefix) replay_some_writes(node, path);
            ::chmod(path.c_str(), node.mode);
        }
    }
}

void cut() {
    const std::string fresh = g.backing + ".cut";
    const std::string old = g.backing + ".old";
    std::error_code ec;
    fs::remove_all(fresh, ec);
    fs::remove_all(old, ec);
    ::mkdir(fresh.c_str(), 0700);
    std::set<NodeId> visited{g.root};
    write_durable(g.root, fresh, visited);
    ::chmod(fresh.c_str(), g.nodes[g.root].mode);
    if (::rename(g.backing.c_str(), old.c_str()) != 0 ||
        ::rename(fresh.c_str(), g.backing.c_str()) != 0) {
        std::perror("cutfs: cannot put the durable state in place");
        return;
    }
    fs::remove_all(old, ec);
}

Handle* handle_of(fuse_file_info* fi) {
    return reinterpret_cast<Handle*>(fi->fh);
}

// Forgets the inode behind a name about to lose its last link, so a later
// file reusing the number is a new node.
struct LastLink {
    bool last = false;
    ino_t ino = 0;
    explicit LastLink(const char* path) {
        struct stat st {};
        if (::fstatat(g.backing_fd, rel(path), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        ino = st.st_ino;
        last = S_ISDIR(st.st_mode) || st.st_nlink <= 1;
    }
    void forget() const {
        if (last) g.by_ino.erase(ino);
    }
};

NodeId note_created(const char* path) {
    struct stat st {};
    if (::fstatat(g.backing_fd, rel(path), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    return g.add(st.st_ino, kind_of(st.st_mode), st.st_mode);
}

// FUSE operations.

void* op_init(fuse_conn_info*, fuse_config* cfg) {
    cfg->use_ino = 1;
    cfg->hard_remove = 1;  // no .fuse_hidden files among a folder's names
    cfg->nullpath_ok = 1;
    cfg->direct_io = 0;    // mapped writes reach us as writes
    cfg->kernel_cache = 0;
    return nullptr;
}

void op_destroy(void*) {
    std::lock_guard lock(g.mutex);
    if (!g.keep_all) cut();
}

int op_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
    if (fi != nullptr) return ::fstat(handle_of(fi)->fd, st) == 0 ? 0 : fail();
    return ::fstatat(g.backing_fd, rel(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}

int op_readlink(const char* path, char* out, size_t size) {
    const ssize_t n = ::readlinkat(g.backing_fd, rel(path), out, size - 1);
    if (n < 0) return fail();
    out[n] = '\0';
    return 0;
}

int op_mkdir(const char* path, mode_t mode) {
    std::lock_guard lock(g.mutex);
    if (::mkdirat(g.backing_fd, rel(path), mode) != 0) return fail();
    note_created(path);
    return 0;
}

int op_mknod(const char* path, mode_t mode, dev_t dev) {
    std::lock_guard lock(g.mutex);
    if (::mknodat(g.backing_fd, rel(path), mode, dev) != 0) return fail();
    note_created(path);
    return 0;
}

int op_symlink(const char* target, const char* path) {
    std::lock_guard lock(g.mutex);
    if (::symlinkat(target, g.backing_fd, rel(path)) != 0) return fail();
    if (const NodeId id = note_created(path)) g.nodes[id].link_target = target;
    return 0;
}

int op_unlink(const char* path) {
    std::lock_guard lock(g.mutex);
    const LastLink gone(path);
    if (::unlinkat(g.backing_fd, rel(path), 0) != 0) return fail();
    gone.forget();
    return 0;
}

int op_rmdir(const char* path) {
    std::lock_guard lock(g.mutex);
    const LastLink gone(path);
    if (::unlinkat(g.backing_fd, rel(path), AT_REMOVEDIR) != 0) return fail();
    gone.forget();
    return 0;
}

int op_rename(const char* from, const char* to, unsigned int flags) {
    std::lock_guard lock(g.mutex);
    const LastLink replaced(to);
    if (::renameat2(g.backing_fd, rel(from), g.backing_fd, rel(to), flags) != 0) return fail();
    if (!(flags & RENAME_EXCHANGE)) replaced.forget();
    return 0;
}

int op_link(const char* from, const char* to) {
    return ::linkat(g.backing_fd, rel(from), g.backing_fd, rel(to), 0) == 0 ? 0 : fail();
}

int op_chmod(const char* path, mode_t mode, fuse_file_info* fi) {
    std::lock_guard lock(g.mutex);
    const int rc = fi != nullptr ? ::fchmod(handle_of(fi)->fd, mode)
                                 : ::fchmodat(g.backing_fd, rel(path), mode, 0);
    if (rc != 0) return fail();
    struct stat st {};
    const int got = fi != nullptr ? ::fstat(handle_of(fi)->fd, &st)
                                  : ::fstatat(g.backing_fd, rel(path), &st, AT_SYMLINK_NOFOLLOW);
    if (got == 0)
        if (auto it = g.by_ino.find(st.st_ino); it != g.by_ino.end())
            g.nodes[it->second].mode = mode & 07777;
    return 0;
}

int op_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
    if (fi != nullptr) return ::fchown(handle_of(fi)->fd, uid, gid) == 0 ? 0 : fail();
    return ::fchownat(g.backing_fd, rel(path), uid, gid, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}

int op_truncate(const char* path, off_t size, fuse_file_info* fi) {
    if (fi != nullptr) return ::ftruncate(handle_of(fi)->fd, size) == 0 ? 0 : fail();
    const int fd = ::openat(g.backing_fd, rel(path), O_WRONLY | O_NOFOLLOW);
    if (fd < 0) return fail();
    const int rc = ::ftruncate(fd, size) == 0 ? 0 : fail();
    ::close(fd);
    return rc;
}

int op_utimens(const char* path, const timespec tv[2], fuse_file_info* fi) {
    if (fi != nullptr) return ::futimens(handle_of(fi)->fd, tv) == 0 ? 0 : fail();
    return ::utimensat(g.backing_fd, rel(path), tv, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}

int open_handle(const char* path, int flags, mode_t mode, fuse_file_info* fi) {
    std::lock_guard lock(g.mutex);
    // Sync flags are ours to honour; appends are placed by the kernel.
    const bool sync_writes = (flags & (O_SYNC | O_DSYNC)) != 0;
    const int backing_flags = (flags & ~(O_SYNC | O_DSYNC | O_APPEND)) | O_CLOEXEC | O_NOFOLLOW;
    const LastLink before(path);
    const int fd = ::openat(g.backing_fd, rel(path), backing_flags, mode);
    if (fd < 0) return fail();
    struct stat st {};
    ::fstat(fd, &st);
    const auto known = g.by_ino.find(st.st_ino);
    const NodeId id = known != g.by_ino.end() && before.ino == st.st_ino
                          ? known->second
                          : g.add(st.st_ino, Kind::file, st.st_mode);
    fi->fh = reinterpret_cast<uint64_t>(new Handle{fd, id, sync_writes});
    fi->direct_io = 0;
    fi->keep_cache = 0;
    return 0;
}

int op_create(const char* path, mode_t mode, fuse_file_info* fi) {
    return open_handle(path, fi->flags | O_CREAT, mode, fi);
}

int op_open(const char* path, fuse_file_info* fi) {
    return open_handle(path, fi->flags, 0, fi);
}

int op_read(const char*, char* out, size_t size, off_t offset, fuse_file_info* fi) {
    const ssize_t n = ::pread(handle_of(fi)->fd, out, size, offset);
    return n < 0 ? fail() : static_cast<int>(n);
}

int op_write(const char*, const char* in, size_t size, off_t offset, fuse_file_info* fi) {
    Handle* h = handle_of(fi);
    const ssize_t n = ::pwrite(h->fd, in, size, offset);
    if (n < 0) return fail();
    std::lock_guard lock(g.mutex);
    if (h->sync_writes) sync_file_data(*h);
    else if (g.keep_prefix) g.nodes[h->node].unsynced.emplace_back(offset, std::string(in, static_cast<size_t>(n)));
    return static_cast<int>(n);
}

int op_statfs(const char*, struct statvfs* st) {
    return ::fstatvfs(g.backing_fd, st) == 0 ? 0 : fail();
}

int op_release(const char*, fuse_file_info* fi) {
    Handle* h = handle_of(fi);
    ::close(h->fd);
    delete h;
    return 0;
}

int op_fsync(const char*, int, fuse_file_info* fi) {
    std::lock_guard lock(g.mutex);
    sync_file_data(*handle_of(fi));
    return 0;
}

int op_opendir(const char* path, fuse_file_info* fi) {
    const int fd = ::openat(g.backing_fd, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail();
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int op_readdir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi,
               fuse_readdir_flags) {
    const int fd = ::dup(static_cast<int>(fi->fh));
    if (fd < 0) return fail();
    ::lseek(fd, 0, SEEK_SET);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return -EIO;
    }
    while (const dirent* e = ::readdir(dir)) {
        struct stat st {};
        st.st_ino = e->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
        if (fill(buffer, e->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
    }
    ::closedir(dir);
    return 0;
}

int op_releasedir(const char*, fuse_file_info* fi) {
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int op_fsyncdir(const char*, int, fuse_file_info* fi) {
    std::lock_guard lock(g.mutex);
    return sync_folder_names(static_cast<int>(fi->fh));
}

int op_access(const char* path, int mask) {
    return ::faccessat(g.backing_fd, rel(path), mask, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
}

int op_fallocate(const char*, int mode, off_t offset, off_t length, fuse_file_info* fi) {
    return ::fallocate(handle_of(fi)->fd, mode, offset, length) == 0 ? 0 : fail();
}

fuse_operations operations() {
    fuse_operations ops{};
    ops.init = op_init;
    ops.destroy = op_destroy;
    ops.getattr = op_getattr;
    ops.readlink = op_readlink;
    ops.mkdir = op_mkdir;
    ops.mknod = op_mknod;
    ops.symlink = op_symlink;
    ops.unlink = op_unlink;
    ops.rmdir = op_rmdir;
    ops.rename = op_rename;
    ops.link = op_link;
    ops.chmod = op_chmod;
    ops.chown = op_chown;
    ops.truncate = op_truncate;
    ops.utimens = op_utimens;
    ops.create = op_create;
    ops.open = op_open;
    ops.read = op_read;
    ops.write = op_write;
    ops.statfs = op_statfs;
    ops.release = op_release;
    ops.fsync = op_fsync;
    ops.opendir = op_opendir;
    ops.readdir = op_readdir;
    ops.releasedir = op_releasedir;
    ops.fsyncdir = op_fsyncdir;
    ops.access = op_access;
    ops.fallocate = op_fallocate;
    return ops;
}

int usage() {
    std::fprintf(stderr, "usage: cutfs BACKING MOUNTPOINT [--keep-all | --keep-prefix SEED]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep-all") == 0) {
            g.keep_all = true;
        } else if (std::strcmp(argv[i], "--keep-prefix") == 0 && i + 1 < argc) {
            g.keep_prefix = true;
            g.random.seed(std::strtoull(argv[++i], nullptr, 10));
        } else {
            return usage();
        }
    }
    std::error_code ec;
    g.backing = fs::absolute(argv[1], ec).lexically_normal().string();
    while (g.backing.size() > 1 && g.backing.back() == '/') g.backing.pop_back();
    g.backing_fd = ::open(g.backing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g.backing_fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    char shadow_template[] = "/tmp/cutfs-shadow-XXXXXX";
    if (::mkdtemp(shadow_template) == nullptr) {
        std::perror("cutfs: shadow folder");
        return 1;
    }
    g.shadow = shadow_template;
    struct stat st {};
    ::fstat(g.backing_fd, &st);
    g.root = g.add(st.st_ino, Kind::folder, st.st_mode);
    adopt(g.backing_fd, g.root);

    const fuse_operations ops = operations();
    std::vector<char*> args = {argv[0], argv[2], const_cast<char*>("-f"),
                               const_cast<char*>("-o"),
                               const_cast<char*>("default_permissions,fsname=cutfs,max_threads=16")};
    const int rc = fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
    ::close(g.backing_fd);
    fs::remove_all(g.shadow, ec);
    return rc;
}
