// Shared pieces of the fuzz targets: a scratch folder for the files a target
// must put on disk (the application-data folder points there too, so bug
// reports land in it), and whole-file writes.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/src/temp_dir.h"

namespace backup::fuzz {

// One folder per process, made on first use, on tmpfs when there is one.
inline const std::string& scratch_dir() {
    static const std::string dir = [] {
        const std::string pattern = test::make_temp_folder(
            "stowbox-fuzz", std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
        setenv("STOWBOX_HOME", pattern.c_str(), 1);
        // Left behind on purpose: libFuzzer ends the process with _exit.
        return pattern;
    }();
    return dir;
}

inline std::string scratch_file(const std::string& name) {
    return scratch_dir() + "/" + name;
}

inline void write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

}  // namespace backup::fuzz
