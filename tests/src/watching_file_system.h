// A file system for tests of the store: the operating system, watched. It
// tells which view of a file is mapped now, and runs a hook before each
// rename (where a test may fail the call or end the process).
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "src/platform/file_system.h"

namespace backup::test {

class WatchingFileSystem : public PosixFileSystem {
  public:
    struct View {
        uint64_t offset = 0;
        uint64_t length = 0;  // 0: nothing mapped
    };
    // The one view mapped now (the store maps one per file).
    View view() const { return live_.size() == 1 ? live_.begin()->second : View{}; }
    size_t views() const { return live_.size(); }

    // Returning false fails the rename with EIO.
    std::function<bool(const std::string& from, const std::string& to)> before_rename;

    void* map(size_t length, int protection, int fd, off_t offset) override {
        void* p = PosixFileSystem::map(length, protection, fd, offset);
        if (p != MAP_FAILED) live_[p] = {static_cast<uint64_t>(offset), length};
        return p;
    }
    int unmap(void* address, size_t length) override {
        live_.erase(address);
        return PosixFileSystem::unmap(address, length);
    }
    int rename(const std::string& from, const std::string& to) override {
        if (before_rename && !before_rename(from, to)) {
            errno = EIO;
            return -1;
        }
        return PosixFileSystem::rename(from, to);
    }

  private:
    std::map<void*, View> live_;
};

}  // namespace backup::test
