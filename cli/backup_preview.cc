#include "cli/backup_preview.h"

#include <cstdio>
#include <filesystem>

#include "cli/progress_line.h"
#include "rtl/json.h"

namespace cli {
namespace fs = std::filesystem;

namespace {

void show(const std::string& path, uint64_t size, bool folder, bool json, bool& first) {
    if (json) {
        std::printf("%s\n    {\"path\": %s, \"size\": %llu}", first ? "" : ",",
                    rtl::json_quote(path).c_str(), static_cast<unsigned long long>(size));
    } else {
        std::printf("%10s  %s%s\n", folder ? "" : size_text(size).c_str(), path.c_str(),
                    folder ? "/" : "");
    }
    first = false;
}

}  // namespace

PreviewTotals preview_backup(const std::string& source, const backup::ExclusionRules& rules,
                             bool json, bool list_entries) {
    PreviewTotals totals;
    bool first = true;
    std::error_code ec;
    if (!fs::is_directory(source, ec)) {
        totals.files = 1;
        totals.bytes = fs::file_size(source, ec);
        if (list_entries) show(source, totals.bytes, false, json, first);
        return totals;
    }
    ++totals.folders;
    for (auto it = fs::recursive_directory_iterator(
             source, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string path = it->path().string();
        const std::string relative = path.substr(source.size() + 1);
        const bool folder = it->is_directory(ec) && !it->is_symlink(ec);
        if (rules.excludes_path(relative) || (folder && rules.excludes_folder_content(path))) {
            ++totals.excluded;
            if (folder) it.disable_recursion_pending();
            continue;
        }
        uint64_t size = 0;
        if (it->is_symlink(ec)) {
            ++totals.links;
        } else if (folder) {
            ++totals.folders;
        } else {
            size = it->file_size(ec);
            if (ec) size = 0;
            ++totals.files;
            totals.bytes += size;
        }
        if (list_entries) show(path, size, folder, json, first);
    }
    return totals;
}

}  // namespace cli
