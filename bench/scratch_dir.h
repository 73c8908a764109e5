// A scratch folder in the temporary folder, removed with its content.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace bench {

struct ScratchDir {
    std::string path;
    ScratchDir() {
        std::string pattern =
            std::filesystem::temp_directory_path().string() + "/stowbox-bench-XXXXXX";
        path = mkdtemp(pattern.data());
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

}  // namespace bench
