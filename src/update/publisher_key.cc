/*
 * Finds and reads the pinned publisher key. default_publisher_key_places takes the administrator
 * and installed paths from build-time settings and adds one relative to the running executable.
 * read_publisher_key then uses the first place that exists.
 */
#include "src/update/publisher_key.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace backup {
namespace {

constexpr char kKeyFile[] = "publisher_key.pem";

std::string program_folder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    // When /proc/self/exe cannot be read the folder is empty, and no place beside the program is
    // offered.
    return error ? std::string() : program.parent_path().string();
}

// Empty when the file cannot be read whole (a folder, a read error).
std::string read_key_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    if (!in || !(content << in.rdbuf())) return {};
    return content.str();
}

}  // namespace

PublisherKeyPlaces default_publisher_key_places() {
    PublisherKeyPlaces places;
    places.administrator = STOWBOX_ADMIN_PUBLISHER_KEY;
    places.installed = STOWBOX_INSTALLED_PUBLISHER_KEY;
    const std::string folder = program_folder();
    if (!folder.empty()) places.beside_program = folder + "/../share/stowbox/" + kKeyFile;
    return places;
}

PinnedPublisherKey read_publisher_key(const PublisherKeyPlaces& places) {
    for (const std::string* place :
         {&places.administrator, &places.installed, &places.beside_program}) {
        if (place->empty()) continue;
        std::error_code error;
        const bool there = std::filesystem::exists(*place, error);
        if (error) return {{}, *place};  // cannot tell: no later place may stand in
        // A file that exists but reads as empty or fails to read still ends the search, giving an
        // empty key together with its path.
        if (there) return {read_key_file(*place), *place};
    }
    return {};
}

}  // namespace backup
