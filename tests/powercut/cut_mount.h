// A cutfs mount for tests: mounted over a fresh backing folder, and cut
// (unmounted, so the backing folder keeps only what was durable) on demand.
#pragma once

#include <string>

#include "tests/src/temp_dir.h"

namespace backup::test {

// What an unmount keeps: the durable state only, everything (a clean
// shutdown), or the durable state plus the first writes since each file's
// last sync (as many as a draw from the seed says).
enum class CutKeeps { durable, everything, some_writes };

class CutMount {
  public:
    // Mounts at once.
    explicit CutMount(CutKeeps keeps = CutKeeps::durable, unsigned seed = 0);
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
    CutKeeps keeps_;
    unsigned seed_;
    int daemon_ = -1;
};

}  // namespace backup::test
