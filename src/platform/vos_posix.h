// Every call into the operating system goes through here.
#pragma once

#include <string>
#include <string_view>

#include "rtl/tstring.h"
#include "src/content/node.h"

namespace backup {

// Fills type, mode, mtime and size of `node` from the entry at `path`
// without following a symbolic link. Type 0 marks what a backup leaves out
// (fifo, socket, device). Throws Exception(failed, errno, "src\\vos_win").
bool stat_path(const rtl::WString& path, Node& node);

// Appends the entries of `folder` matching the shell pattern (default "*")
// and sorts the whole list by name, byte-wise. An unreadable folder adds
// nothing and raises nothing.
void list_directory(const rtl::WString& folder, NodeList& out, const rtl::WString& pattern = L"*");

namespace vos {

// Native (UTF-8 byte) form of a wide path and back.
inline std::string native(std::wstring_view path) {
    return rtl::to_utf8(path);
}
inline rtl::WString wide(std::string_view path) {
    return rtl::from_utf8(path);
}

// $STOWBOX_HOME, else $XDG_CONFIG_HOME/Stowbox, else ~/.config/Stowbox; created
// with mode 0700 when missing. Throws Exception(os_error) when it cannot be.
std::string app_data_folder_native();
rtl::WString app_data_folder();

// Flushes a folder's entries (after a rename into it) to the device; returns errno or 0.
int sync_directory(const std::string& folder);

// The folder part of a path ("." when there is none).
std::string parent_folder(const std::string& path);

}  // namespace vos
}  // namespace backup
