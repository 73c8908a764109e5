/*
 * Loads one settings file into an XmlNode tree when a Settings object is built, and writes it back
 * on save(). read_whole_file gives the raw bytes or an errno. read_tree turns them into a tree or
 * records a damage status, and either way the constructor can fall back to an empty root. A
 * recorded damage status blocks save(), so a file that could not be used is never written over.
 */
#include "src/config/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "src/platform/vos_posix.h"

namespace backup {
namespace {

// What the user reads after a damaged file's name: it is not lost.
constexpr char kKept[] =
    "it stays as it is and nothing overwrites it: correct it, or move it aside to start from an "
    "empty one";

// The whole file, or the errno why not (ENOENT: it does not exist).
std::optional<std::string> read_whole_file(const std::string& path, int& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    std::string content;
    char buffer[4096];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than taken as a failure.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        content.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return content;
}

Status damaged_file(const std::string& path, const std::string& why) {
    return Status(failed, 0, path + " is damaged (" + why + "); " + kKept);
}

}  // namespace

std::string settings_path(std::string_view file, const std::string& folder) {
    const std::string base = folder.empty() ? vos::app_data_folder_native() : folder;
    return base + "/" + std::string(file);
}

Settings::Settings(std::string_view file, std::string_view root_name, std::string_view section,
                   const Defaults& defaults, const std::string& folder)
    : path_(settings_path(file, folder)) {
    auto tree = read_tree(root_name);
    loaded_ = tree.has_value();
    root_ = loaded_ ? std::move(*tree) : XmlNode(std::string(root_name));
    // Points into root_ or a child it owns; copying is deleted, since a copy would keep pointing
    // into the source.
    selected_ = section.empty() ? &root_ : &root_.find_or_append(section);
    // Defaults are added even to a damaged file's empty root, but save() then never writes them.
    for (const auto& [key, value] : defaults)
        if (selected_->find(key) == nullptr)
            selected_->append(std::string(key), std::string(value));
}

std::optional<XmlNode> Settings::read_tree(std::string_view root_name) {
    int error = 0;
    const std::optional<std::string> text = read_whole_file(path_, error);
    if (!text) {
        // A missing file is no damage: it starts empty and may be saved.
        if (error != ENOENT)
            damage_ = Status(os_error, error, "cannot read " + path_ + "; " + kKept);
        return std::nullopt;
    }
    std::optional<XmlNode> tree = XmlNode::read_string(*text);
    if (!tree) {
        damage_ = damaged_file(path_, XmlNode::parse_problem(*text));
        return std::nullopt;
    }
    // A well-formed file with another root is refused too, so a file of another kind in this one's
    // place is never written over.
    if (tree->name() != root_name) {
        damage_ = damaged_file(path_, "its root element is <" + tree->name() + ">, not <" +
                                          std::string(root_name) + ">");
        return std::nullopt;
    }
    return tree;
}

Status Settings::save() {
    if (damaged()) return damage_;
    return root_.write_file(path_);
}

}  // namespace backup
