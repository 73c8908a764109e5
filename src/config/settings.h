// A settings file of the application-data folder and the element of its
// tree that one settings class works on. Settings objects are short-lived:
// construct, read or change, save, let go.
#pragma once

#include <optional>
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
    // application-data folder). A missing file starts from an empty root; so
    // does one that cannot be read, does not parse or whose root is not
    // `root_name`, but that one is damaged (see damage()). The selected
    // element is the root, or its child `section` (appended when missing)
    // when that is not empty; each default is added to it when lacking.
    Settings(std::string_view file, std::string_view root_name, std::string_view section,
             const Defaults& defaults, const std::string& folder = {});
    virtual ~Settings() = default;
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // Writes the whole tree back, atomically; os_error naming the file and
    // the system error when it could not be written. A damaged file is never
    // written over: the result is its damage().
    virtual Status save();

    XmlNode& root() { return root_; }
    const XmlNode& root() const { return root_; }
    XmlNode& selected() { return *selected_; }
    const XmlNode& selected() const { return *selected_; }
    const std::string& path() const { return path_; }
    // Whether the tree came from the file (it existed, parsed and had the right root).
    bool loaded() const { return loaded_; }
    // Why an existing file could not be used, naming it with the parser's or
    // the system's words and what the user can do; ok when it was read or
    // does not exist.
    const Status& damage() const { return damage_; }
    bool damaged() const { return damage_ != ok; }

  private:
    std::optional<XmlNode> read_tree(std::string_view root_name);

    std::string path_;
    XmlNode root_;
    XmlNode* selected_ = nullptr;
    bool loaded_ = false;
    Status damage_;
};

// The native path of a file in `folder`, or in the application-data folder
// when `folder` is empty.
std::string settings_path(std::string_view file, const std::string& folder = {});

}  // namespace backup
