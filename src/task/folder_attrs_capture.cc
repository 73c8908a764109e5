#include "src/task/folder_attrs_capture.h"

#include "src/content/entry_attrs_io.h"

namespace backup {

FolderAttrs capture_folder_attrs(Env& env, const std::string& folder,
                                 const std::vector<Node*>& listed) {
    FolderAttrs table;
    table[""] = read_entry_attrs(env, folder);
    // A subfolder's own table holds its owner: not kept twice.
    for (const Node* entry : listed)
        if (entry->type != kNodeDir)
            table[std::string(entry->name.view())] =
                read_entry_attrs(env, folder + "/" + std::string(entry->name.view()));
    return table;
}

}  // namespace backup
