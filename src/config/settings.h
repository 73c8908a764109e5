// A settings file of the application-data folder and the element of its
// tree that one settings class works on. Settings objects are short-lived:
// construct, read or change, save, let go.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rtl/tstring.h"
#include "src/config/xml_node.h"

namespace backup {

class Settings {
  public:
    using Defaults = std::vector<std::pair<std::string_view, std::string_view>>;

    // Reads `file` from `folder` (native path; empty means the
    // application-data folder). A missing or unparsable file, or one whose
    // root is not `root_name`, starts from an empty root. The selected
    // element is the root, or its child `section` (appended when missing)
    // when that is not empty; each default is added to it when lacking.
    Settings(std::string_view file, std::string_view root_name, std::string_view section,
             const Defaults& defaults, const std::string& folder = {});
    virtual ~Settings() = default;
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // Writes the whole tree back, atomically; os_error naming the file and
    // the system error when it could not be written.
    virtual Status save();

    XmlNode& root() { return root_; }
    const XmlNode& root() const { return root_; }
    XmlNode& selected() { return *selected_; }
    const XmlNode& selected() const { return *selected_; }
    const std::string& path() const { return path_; }
    // Whether the tree came from the file (it existed, parsed and had the right root).
    bool loaded() const { return loaded_; }

  private:
    std::string path_;
    XmlNode root_;
    XmlNode* selected_ = nullptr;
    bool loaded_ = false;
};

// The native path of a file in `folder`, or in the application-data folder
// when `folder` is empty.
std::string settings_path(std::string_view file, const std::string& folder = {});

}  // namespace backup
