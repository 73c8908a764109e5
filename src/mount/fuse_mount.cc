// Connects the kernel's FUSE to a MountedTree. serve_mount builds the callback table, creates the
// fuse object with a Served holding the tree and its open files as private data, mounts, takes the
// signals and runs a multi-threaded loop until the session ends, then unmounts. Each callback
// finds Served through the request context and returns the tree's 0-or-minus-errno answer
// unchanged. Callbacks that reach the tree hold an EndsWithSession for their whole run. An open
// file is owned by Served's map, and its raw pointer doubles as the kernel's file handle until
// release erases it.
#define FUSE_USE_VERSION 312
#include "src/mount/fuse_mount.h"

#include <errno.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <fuse3/fuse_lowlevel.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "src/platform/interruption.h"

namespace backup {
namespace {

// What the file system serves, and the files open through it: a file still
// open when the mount ends (a lazy unmount) is freed with them, never leaked.
struct Served {
    explicit Served(MountedTree& tree) : tree(tree) {}
    MountedTree& tree;
    std::mutex mutex;
    // Keyed by the same raw pointer that on_open stores in fi->fh, so release finds and destroys a
    // file from its handle alone; the mutex guards it because the loop runs callbacks on several
    // threads at once.
    std::unordered_map<MountedTree::OpenFile*, std::unique_ptr<MountedTree::OpenFile>> open;
};

Served& served() {
    // private_data is the Served passed to fuse_new and handed back by on_init, so this is only
    // usable inside a callback running on a loop thread.
    return *static_cast<Served*>(fuse_get_context()->private_data);
}

MountedTree& tree() {
    return served().tree;
}

// A request waiting for the folder (a backup holds it) ends when the file
// system is told to end, so an unmount never waits for that backup.
class EndsWithSession {
  public:
    // Built per request from the current context: the scope's check reads the session's exited
    // flag, and both live until the callback returns.
    EndsWithSession()
        : session_(fuse_get_session(fuse_get_context()->fuse)),
          scope_([s = session_] { return fuse_session_exited(s) != 0; }) {}

  private:
    fuse_session* session_;
    InterruptionScope scope_;
};

MountedTree::OpenFile* open_file(const fuse_file_info* fi) {
    // Reverses the cast in on_open; only meaningful for a handle that on_open produced and release
    // has not yet erased.
    return reinterpret_cast<MountedTree::OpenFile*>(static_cast<uintptr_t>(fi->fh));
}

void* on_init(fuse_conn_info*, fuse_config* config) {
    // Short enough that a new backup shows within seconds; stored folders
    // and files never change, so the kernel keeps their pages.
    config->entry_timeout = 1;
    config->attr_timeout = 1;
    // A missing name is not remembered, so a version that appears is found at the next lookup
    // rather than after a timeout.
    config->negative_timeout = 0;
    config->kernel_cache = 1;
    // libfuse makes init's return value the private_data of later callbacks, so Served stays
    // reachable through fuse_get_context.
    return fuse_get_context()->private_data;
}

int on_getattr(const char* path, struct stat* st, fuse_file_info*) {
    EndsWithSession ends;
    return tree().stat(path, *st);
}

int on_readlink(const char* path, char* out, size_t size) {
    EndsWithSession ends;
    std::string target;
    if (const int e = tree().read_link(path, target); e != 0) return e;
    // size counts the terminating NUL: with size 5 and target "abcdefgh", n is 4, so "abcd" is
    // copied and out[4] gets the NUL, a silent truncation as readlink does.
    if (size == 0) return -EINVAL;
    const size_t n = std::min(size - 1, target.size());
    std::memcpy(out, target.data(), n);
    out[n] = '\0';
    return 0;
}

int on_open(const char* path, fuse_file_info* fi) {
    // O_ACCMODE keeps only the access bits, so O_RDONLY with extra flags such as O_NOFOLLOW still
    // passes; write and read-write opens are refused before the tree is asked.
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    EndsWithSession ends;
    std::unique_ptr<MountedTree::OpenFile> file;
    if (const int e = tree().open(path, file); e != 0) return e;
    // The handle is taken before the move: moving the unique_ptr into the map leaves the object
    // where it is, so the pointer stays valid.
    fi->fh = reinterpret_cast<uintptr_t>(file.get());
    {
        Served& here = served();
        const std::lock_guard<std::mutex> hold(here.mutex);
        MountedTree::OpenFile* key = file.get();
        here.open.emplace(key, std::move(file));
    }
    // Stored contents never change, so the kernel may keep a file's cached pages across opens.
    fi->keep_cache = 1;
    return 0;
}

int on_read(const char*, char* out, size_t size, off_t offset, fuse_file_info* fi) {
    EndsWithSession ends;
    // The tree's long result (byte count or minus an errno) is narrowed to the int libfuse
    // expects.
    return static_cast<int>(tree().read(*open_file(fi), out, size, static_cast<uint64_t>(offset)));
}

int on_release(const char*, fuse_file_info* fi) {
    Served& here = served();
    const std::lock_guard<std::mutex> hold(here.mutex);
    // Erasing destroys the OpenFile; this runs after the kernel's last use of the handle, so no
    // read is still using it.
    here.open.erase(open_file(fi));
    return 0;
}

int on_opendir(const char*, fuse_file_info* fi) {
    fi->cache_readdir = 0;  // the levels above the versions change
    return 0;
}

int on_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags) {
    EndsWithSession ends;
    MountedTree::Entries entries;
    if (const int e = tree().list(path, entries); e != 0) return e;
    // Every fill gets offset 0, so libfuse takes the whole folder in this one call and the offset
    // argument is ignored; FUSE_FILL_DIR_PLUS hands over each entry's attributes too, and a
    // nonzero return from fill means the buffer is full.
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const auto& [name, st] : entries)
        if (fill(buffer, name.c_str(), &st, 0, FUSE_FILL_DIR_PLUS) != 0) break;
    return 0;
}

fuse_operations operations() {
    // Value-initialised, so every operation not set below stays null and is not served.
    fuse_operations ops{};
    ops.init = on_init;
    ops.getattr = on_getattr;
    ops.readlink = on_readlink;
    ops.open = on_open;
    ops.read = on_read;
    ops.release = on_release;
    ops.opendir = on_opendir;
    ops.readdir = on_readdir;
    return ops;
}

struct FuseArgs {
    fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    // Frees what fuse_opt_add_arg allocated on every return path of serve_mount.
    ~FuseArgs() { fuse_opt_free_args(&args); }
};

struct FuseDeleter {
    void operator()(fuse* f) const { fuse_destroy(f); }
};

struct LoopConfigDeleter {
    void operator()(fuse_loop_config* c) const { fuse_loop_cfg_destroy(c); }
};

}  // namespace

Status serve_mount(MountedTree& mounted_tree, const std::string& folder,
                   const std::function<void()>& mounted) {
    FuseArgs args;
    // The first word stands in argv[0]; the -o word makes the mount read-only and sets the names
    // the mount table shows.
    for (const char* word : {"stowbox-cli", "-o", "ro,fsname=stowbox,subtype=stowbox"})
        fuse_opt_add_arg(&args.args, word);
    const fuse_operations ops = operations();
    // Declared before fs, so fs is destroyed first and fuse_destroy runs while Served and its open
    // files still exist.
    Served serving(mounted_tree);  // outlives the file system's own objects
    std::unique_ptr<fuse, FuseDeleter> fs(fuse_new(&args.args, &ops, sizeof ops, &serving));
    if (!fs) return Status(failed, 0, "the FUSE library refused its options");
    if (fuse_mount(fs.get(), folder.c_str()) != 0)
        return Status(failed, 0,
                      "cannot mount on " + folder +
                          " (is /dev/fuse there, fusermount3 installed and the folder yours?)");
    fuse_session* session = fuse_get_session(fs.get());
    // On failure the mount already made is undone before returning; fs's deleter then destroys the
    // fuse object.
    if (fuse_set_signal_handlers(session) != 0) {
        fuse_unmount(fs.get());
        return Status(failed, errno, "cannot take SIGINT and SIGTERM");
    }
    // Called only once the mount succeeded, and before the loop starts serving requests.
    if (mounted) mounted();
    std::unique_ptr<fuse_loop_config, LoopConfigDeleter> config(fuse_loop_cfg_create());
    // Each request that decodes holds a buffer pair (8 MiB): the threads bound the memory.
    fuse_loop_cfg_set_max_threads(config.get(), 8);
    // Up to four idle threads are kept waiting for requests instead of being ended.
    fuse_loop_cfg_set_idle_threads(config.get(), 4);
    // Returns when the session exits, from a taken signal or an unmount from outside; a negative
    // result is minus an errno.
    const int served = fuse_loop_mt(fs.get(), config.get());
    // Order on the way out: signals released, then unmount, then on return config, fs, serving and
    // args are destroyed in reverse declaration order.
    fuse_remove_signal_handlers(session);
    fuse_unmount(fs.get());
    if (served < 0) return Status(failed, -served, "serving " + folder + " failed");
    return ok;
}

}  // namespace backup
