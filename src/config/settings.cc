#include "src/config/settings.h"

#include "src/platform/vos_posix.h"

namespace backup {

std::string settings_path(std::string_view file, const std::string& folder) {
    const std::string base = folder.empty() ? vos::app_data_folder_native() : folder;
    return base + "/" + std::string(file);
}

Settings::Settings(std::string_view file, std::string_view root_name, std::string_view section,
                   const Defaults& defaults, const std::string& folder)
    : path_(settings_path(file, folder)) {
    auto tree = XmlNode::read_file(path_);
    loaded_ = tree && tree->name() == root_name;
    root_ = loaded_ ? std::move(*tree) : XmlNode(std::string(root_name));
    selected_ = section.empty() ? &root_ : &root_.find_or_append(section);
    for (const auto& [key, value] : defaults)
        if (selected_->find(key) == nullptr)
            selected_->append(std::string(key), std::string(value));
}

Status Settings::save() {
    return root_.write_file(path_);
}

}  // namespace backup
