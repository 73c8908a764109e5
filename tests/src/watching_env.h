// The operating system for tests, watched and faulted through the Env seam:
// it tells which view of a file is mapped now, runs a hook before each
// rename (where a test may fail the call or end the process), fails chosen
// calls on chosen paths with a chosen error (a full disk on fsync, an I/O
// error on read), and records the calls made when asked to.
#pragma once

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "src/platform/env.h"

namespace backup::test {

class WatchingEnv : public PosixEnv {
  public:
    enum class Call { open, read, write, pread, pwrite, fsync, rename, unlink, mkdir, stat, lock };

    struct View {
        uint64_t offset = 0;
        uint64_t length = 0;  // 0: nothing mapped
    };
    // The one view mapped now (the store maps one per file).
    View view() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return live_.size() == 1 ? live_.begin()->second : View{};
    }
    size_t views() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return live_.size();
    }

    // Returning false fails the rename with EIO.
    std::function<bool(const std::string& from, const std::string& to)> before_rename;

    // From now on every `call` on a path that contains `path_part` fails
    // with `error` (a call on a descriptor: the path it was opened by).
    void fail(Call call, std::string path_part, int error) {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_.push_back({call, std::move(path_part), error});
    }
    // Calls are written down as "fsync PATH", "rename FROM TO" and the like
    // while recording is on.
    void record(bool on) {
        std::lock_guard<std::mutex> lock(mutex_);
        recording_ = on;
    }
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

    int open(const std::string& path, int flags, mode_t mode) override {
        if (faulted(Call::open, path)) return -1;
        const int fd = PosixEnv::open(path, flags, mode);
        if (fd >= 0) opened(fd, path);
        return fd;
    }
    int openat(int folder, const std::string& name, int flags, mode_t mode) override {
        const std::string path = path_of(folder) + "/" + name;
        if (faulted(Call::open, path)) return -1;
        const int fd = PosixEnv::openat(folder, name, flags, mode);
        if (fd >= 0) opened(fd, path);
        return fd;
    }
    int close(int fd) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            paths_.erase(fd);
        }
        return PosixEnv::close(fd);
    }
    int stat(const std::string& path, struct stat* st) override {
        return faulted(Call::stat, path) ? -1 : PosixEnv::stat(path, st);
    }
    int lstat(const std::string& path, struct stat* st) override {
        return faulted(Call::stat, path) ? -1 : PosixEnv::lstat(path, st);
    }
    ssize_t read(int fd, void* bytes, size_t length) override {
        return faulted(Call::read, path_of(fd)) ? -1 : PosixEnv::read(fd, bytes, length);
    }
    ssize_t write(int fd, const void* bytes, size_t length) override {
        return faulted(Call::write, path_of(fd)) ? -1 : PosixEnv::write(fd, bytes, length);
    }
    ssize_t pread(int fd, void* bytes, size_t length, off_t offset) override {
        if (faulted(Call::pread, path_of(fd))) return -1;
        return PosixEnv::pread(fd, bytes, length, offset);
    }
    ssize_t pwrite(int fd, const void* bytes, size_t length, off_t offset) override {
        if (faulted(Call::pwrite, path_of(fd))) return -1;
        return PosixEnv::pwrite(fd, bytes, length, offset);
    }
    int fsync(int fd) override {
        return faulted(Call::fsync, path_of(fd)) ? -1 : PosixEnv::fsync(fd);
    }
    int sync_folder(const std::string& folder) override {
        return faulted(Call::fsync, folder) ? errno : PosixEnv::sync_folder(folder);
    }
    int lock(int fd, int operation) override {
        return faulted(Call::lock, path_of(fd)) ? -1 : PosixEnv::lock(fd, operation);
    }
    int mkdir(const std::string& path, mode_t mode) override {
        return faulted(Call::mkdir, path) ? -1 : PosixEnv::mkdir(path, mode);
    }
    int unlink(const std::string& path) override {
        return faulted(Call::unlink, path) ? -1 : PosixEnv::unlink(path);
    }
    int rename(const std::string& from, const std::string& to) override {
        if (faulted(Call::rename, from + " " + to)) return -1;
        if (before_rename && !before_rename(from, to)) {
            errno = EIO;
            return -1;
        }
        return PosixEnv::rename(from, to);
    }
    // The calls inside a folder held by descriptor fault as their path
    // namesakes, on the folder's path and the name.
    int fstatat(int folder, const std::string& name, struct stat* st, int flags) override {
        if (faulted(Call::stat, path_of(folder) + "/" + name)) return -1;
        return PosixEnv::fstatat(folder, name, st, flags);
    }
    int mkdirat(int folder, const std::string& name, mode_t mode) override {
        if (faulted(Call::mkdir, path_of(folder) + "/" + name)) return -1;
        return PosixEnv::mkdirat(folder, name, mode);
    }
    int unlinkat(int folder, const std::string& name, int flags) override {
        if (faulted(Call::unlink, path_of(folder) + "/" + name)) return -1;
        return PosixEnv::unlinkat(folder, name, flags);
    }
    int renameat(int from_folder, const std::string& from, int to_folder,
                 const std::string& to) override {
        const std::string from_path = path_of(from_folder) + "/" + from;
        const std::string to_path = path_of(to_folder) + "/" + to;
        if (faulted(Call::rename, from_path + " " + to_path)) return -1;
        if (before_rename && !before_rename(from_path, to_path)) {
            errno = EIO;
            return -1;
        }
        return PosixEnv::renameat(from_folder, from, to_folder, to);
    }
    void* map(size_t length, int protection, int fd, off_t offset) override {
        void* p = PosixEnv::map(length, protection, fd, offset);
        std::lock_guard<std::mutex> lock(mutex_);
        if (p != MAP_FAILED) live_[p] = {static_cast<uint64_t>(offset), length};
        return p;
    }
    int unmap(void* address, size_t length) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            live_.erase(address);
        }
        return PosixEnv::unmap(address, length);
    }

  private:
    struct Fault {
        Call call;
        std::string path_part;
        int error;
    };

    static const char* name_of(Call call) {
        static const char* const names[] = {"open",  "read",   "write",  "pread",
                                            "pwrite", "fsync", "rename", "unlink",
                                            "mkdir", "stat",  "lock"};
        return names[static_cast<int>(call)];
    }

    // Records the call and says whether it is to fail (errno then set).
    bool faulted(Call call, const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (recording_) calls_.push_back(std::string(name_of(call)) + " " + path);
        for (const Fault& f : faults_) {
            if (f.call == call && path.find(f.path_part) != std::string::npos) {
                errno = f.error;
                return true;
            }
        }
        return false;
    }
    void opened(int fd, const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        paths_[fd] = path;
    }
    std::string path_of(int fd) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = paths_.find(fd);
        return it == paths_.end() ? "fd " + std::to_string(fd) : it->second;
    }

    mutable std::mutex mutex_;
    std::map<void*, View> live_;
    std::map<int, std::string> paths_;
    std::vector<Fault> faults_;
    bool recording_ = false;
    std::vector<std::string> calls_;
};

}  // namespace backup::test
