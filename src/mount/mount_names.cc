/*
 * Turns machine names and version times into single path components, escaping or replacing "/" and
 * NUL so a name never splits a path, and tells which stored names can be shown unchanged.
 */
#include "src/mount/mount_names.h"

namespace backup {

std::string version_folder_name(const BackupInfo& version) {
    std::string name;
    for (const char c : version.time.view()) {
        switch (c) {
            case ' ':
                name += '_';
                break;
            case ':':
                name += '.';
                break;
            case '/':
            case '\0':
                // Both "/" and NUL become "-"; every other character is copied as it is.
                name += '-';
                break;
            default:
                name += c;
        }
    }
    // substr(0, 12) keeps the whole hex string if it has fewer than 12 digits.
    return name + "_" + to_hex(version.id).substr(0, 12);
}

std::string machine_folder_name(std::string_view machine) {
    std::string name;
    for (const char c : machine) {
        // "%" is escaped too, so escapes cannot collide: "a%2Fb" becomes "a%252Fb", while "a/b"
        // becomes "a%2Fb".
        if (c == '%')
            name += "%25";
        else if (c == '/')
            name += "%2F";
        else if (c == '\0')
            name += "%00";
        else
            name += c;
    }
    // "" becomes "%" and ".." becomes "%..", which no escaped name can equal, since every other
    // "%" is followed by 25, 2F or 00.
    if (name.empty() || name == "." || name == "..") name.insert(name.begin(), '%');
    return name;
}

bool presentable_name(std::string_view name) {
    // The explicit length keeps the NUL in the set; a plain "/\0" literal would end at the NUL and
    // search only for "/".
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace backup
