// A folder's tree as a map, to compare a restored tree with its source.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace backup::test {

using Snapshot = std::map<std::string, std::string>;  // relative path -> content ("/" for folders)

inline Snapshot snapshot(const std::string& root) {
    Snapshot out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = std::filesystem::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            out[relative] = "/";
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            out[relative] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return out;
}

}  // namespace backup::test
