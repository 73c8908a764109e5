// A cutfs mount for tests: mounted over a fresh backing folder, and cut
// (unmounted, so the backing folder keeps only what was durable) on demand.
#pragma once

#include <string>

#include "tests/src/temp_dir.h"

namespace backup::test {

class CutMount {
  public:
    // Mounts at once; `keep_all` makes the unmount keep everything.
    explicit CutMount(bool keep_all = false);
    ~CutMount();
    CutMount(const CutMount&) = delete;
    CutMount& operator=(const CutMount&) = delete;

    // Where programs see the files.
    std::string at(const std::string& name = "") const;
    // Where they lie; read after cut() to see what survived.
    std::string backing(const std::string& name = "") const;

    // Unmounts: the backing folder then holds the durable state only.
    void cut();
    // Mounts the backing folder again (everything in it durable).
    void mount();

  private:
    void wait_until_mounted(bool mounted) const;

    TempDir dir_{"stowbox-cut"};
    bool keep_all_;
    int daemon_ = -1;
};

}  // namespace backup::test
