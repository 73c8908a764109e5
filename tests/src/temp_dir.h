// Fresh private folders for tests, fuzz targets and benchmarks: one made
// from a pattern in the temporary folder, and TempDir, which removes it with
// everything in it afterwards (even folders a test made unreadable).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "rtl/tstring.h"

namespace backup::test {

// Makes PREFIX-XXXXXX (mode 0700) in `base`, or in $TMPDIR (/tmp when unset).
inline std::string make_temp_folder(const std::string& prefix, const std::string& base = "") {
    const char* env = std::getenv("TMPDIR");
    const std::string root = !base.empty() ? base : env != nullptr && *env ? env : "/tmp";
    std::string pattern = root + "/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "stowbox-test")
        : path_(make_temp_folder(prefix)) {}
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string wide(const std::string& name) const { return file(name); }
    bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

    void write(const std::string& name, const std::string& content) const {
        std::ofstream(file(name), std::ios::binary) << content;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::string path_;
};

}  // namespace backup::test
