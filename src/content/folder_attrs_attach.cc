/*
 * Attaches owners and extended attributes to a folder's cached children. The folder's attrs
 * record, a single-block object, is read and decoded into a table keyed by name. Each entry then
 * moves to the node of that name, with the empty name standing for the folder itself.
 */
#include <vector>

#include "src/base/exception.h"
#include "src/content/folder_attrs.h"
#include "src/content/repo.h"

namespace backup {

bool attach_folder_attrs(Repository& repo, Node& dir) {
    if (!dir.children) return true;
    const std::optional<Id> id = take_attrs_record(*dir.children);
    if (!id) return true;
    FolderAttrs table;
    try {
        const uint64_t size = repo.object_size(*id).first;
        if (size > kBlockSize) return false;  // never written so large
        std::vector<uint8_t> bytes(size);
        uint64_t length = size;
        repo.read_content(bytes.data(), length, *id);
        table = decode_folder_attrs(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), length));
    } catch (const Exception& e) {
        // A stop propagates; any other read or decode failure returns false with no attributes
        // attached.
        if (e.code() == stopped) throw;
        return false;
    }
    auto share = [](EntryAttrs&& entry) {
        return std::make_shared<const EntryAttrs>(std::move(entry));
    };
    if (auto self = table.find(""); self != table.end()) dir.attrs = share(std::move(self->second));
    for (Node& child : *dir.children)
        if (auto found = table.find(child.name); found != table.end())
            child.attrs = share(std::move(found->second));
    return true;
}

}  // namespace backup
