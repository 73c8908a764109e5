// File systems a test mounts for itself (root only): a small tmpfs that
// fills up, and a read-only view of a folder through a bind mount (chmod
// does not stop root). Each is unmounted when it goes out of scope.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace backup::test {

class ScratchMount {
  public:
    // Empty when mounting is possible here, else why not.
    static std::string unavailable() {
        return geteuid() == 0 ? std::string() : std::string("mounting needs root");
    }
    // A tmpfs of `bytes` on `folder` (made when missing).
    static ScratchMount small_tmpfs(const std::string& folder, uint64_t bytes) {
        std::filesystem::create_directories(folder);
        const std::string options = "size=" + std::to_string(bytes);
        ScratchMount m(folder);
        m.error_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0 ? 0 : errno;
        return m;
    }
    // `folder` seen read-only at `view` (made when missing).
    static ScratchMount read_only_view(const std::string& folder, const std::string& view) {
        std::filesystem::create_directories(view);
        ScratchMount m(view);
        if (::mount(folder.c_str(), view.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            m.error_ = errno;
            return m;
        }
        m.error_ = ::mount(nullptr, view.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                           nullptr) == 0
                       ? 0
                       : errno;
        if (m.error_ != 0) ::umount2(view.c_str(), MNT_DETACH);
        return m;
    }

    ScratchMount(ScratchMount&& other) noexcept
        : point_(std::move(other.point_)), error_(other.error_) {
        other.error_ = -1;
    }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;
    ~ScratchMount() {
        if (error_ == 0) ::umount2(point_.c_str(), MNT_DETACH);
    }

    bool mounted() const { return error_ == 0; }
    std::string why_not() const { return std::strerror(error_ > 0 ? error_ : EINVAL); }
    const std::string& point() const { return point_; }

  private:
    explicit ScratchMount(std::string point) : point_(std::move(point)) {}
    std::string point_;
    int error_ = -1;
};

}  // namespace backup::test
