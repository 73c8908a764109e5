// The scratch folder of the settings tests, and a scoped application-data folder.
#pragma once

#include <cstdlib>
#include <string>

#include "tests/src/temp_dir.h"

namespace backup::test {

using TempFolder = TempDir;

// Points the application-data folder at `folder` until the scope ends.
class ScopedHome {
  public:
    explicit ScopedHome(const std::string& folder) {
        if (const char* previous = std::getenv("STOWBOX_HOME")) previous_ = previous;
        ::setenv("STOWBOX_HOME", folder.c_str(), 1);
    }
    ~ScopedHome() {
        previous_.empty() ? ::unsetenv("STOWBOX_HOME")
                          : ::setenv("STOWBOX_HOME", previous_.c_str(), 1);
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

  private:
    std::string previous_;
};

}  // namespace backup::test
