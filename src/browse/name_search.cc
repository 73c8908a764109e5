#include "src/browse/name_search.h"

#include <unordered_map>
#include <vector>

#include "src/base/translate.h"
#include "src/browse/browse.h"
#include "src/content/folder_attrs.h"

namespace backup {
namespace {

// Everything but the two wildcards is taken literally.
std::string name_expression(std::string_view name) {
    std::string expression;
    for (const char c : name) {
        switch (c) {
            case '*':
                expression += "[^/]*";
                break;
            case '?':
                expression += "[^/]";
                break;
            case '.':
            case '(':
            case ')':
            case '[':
            case ']':
            case '{':
            case '}':
            case '+':
            case '^':
            case '$':
            case '|':
            case '\\':
                expression += '\\';
                expression += c;
                break;
            default:
                expression += c;
        }
    }
    return "(.*/)?[^/]*(" + expression + ")[^/]*";
}

}  // namespace

std::string empty_name_message() {
    return tr("Enter the name of the file to find first!");
}

std::string forbidden_name_message() {
    return std::string(tr("The name to search for cannot contain these characters:\n")) + "/ NUL";
}

NamePattern::NamePattern(std::string_view name) {
    if (name.empty()) throw PatternError(empty_name_message(), STOWBOX_MODULE, __LINE__);
    if (name.find_first_of(kForbiddenNameCharacters) != std::string_view::npos)
        throw PatternError(forbidden_name_message(), STOWBOX_MODULE, __LINE__);
    regex.assign(name_expression(name), boost::regex::perl | boost::regex::icase);
}

bool NamePattern::matches(std::string_view full_path) const {
    return boost::regex_match(full_path.begin(), full_path.end(), regex);
}

namespace {

// Walks backups one after another. A folder's id is the hash of its listing,
// so a folder met again (unchanged since an earlier backup, or copied
// elsewhere) holds the same matches below it: they are replayed under its
// path there from what its first walk kept, instead of reading its listings
// again. What is kept is each walked folder's matching entries and which of
// its subfolders hold matches, so memory grows with the distinct matches and
// folders, never with the number of backups.
class NameWalk {
  public:
    NameWalk(Repository& repo, const NamePattern& pattern,
             const std::function<bool(const FoundName&)>& found)
        : repo_(repo), pattern_(pattern), found_(found) {}

    bool walk(const BackupInfo& info) {
        backup_ = &info;
        const std::string path = info.path.str();
        if (pattern_.matches(path) && !report(path, info.root)) return false;
        return info.root.type != kNodeDir || folder(path, info.root);
    }

  private:
    // In walk order: a matching entry, or a subfolder holding matches.
    struct Kept {
        Node entry;
        bool subfolder;
    };

    bool folder(const std::string& path, const Node& node) {
        if (const auto seen = walked_.find(node.id); seen != walked_.end())
            return replay(path, seen->second);
        std::vector<Kept> kept;
        for (const Node& child : repo_.children_of(node)) {
            if (is_attrs_record(child)) continue;  // the folder's owners table
            const std::string child_path = path + "/" + child.name.str();
            if (pattern_.matches(child_path)) {
                kept.push_back({child, false});
                if (!report(child_path, child)) return false;
            }
            if (child.type != kNodeDir) continue;
            if (!folder(child_path, child)) return false;
            if (!walked_.at(child.id).empty()) kept.push_back({child, true});
        }
        walked_.emplace(node.id, std::move(kept));
        return true;
    }

    bool replay(const std::string& path, const std::vector<Kept>& kept) {
        for (const Kept& k : kept) {
            const std::string entry_path = path + "/" + k.entry.name.str();
            if (!(k.subfolder ? replay(entry_path, walked_.at(k.entry.id))
                              : report(entry_path, k.entry)))
                return false;
        }
        return true;
    }

    bool report(const std::string& path, const Node& node) {
        return found_(FoundName{path, node, backup_->time, backup_->id});
    }

    Repository& repo_;
    const NamePattern& pattern_;
    const std::function<bool(const FoundName&)>& found_;
    const BackupInfo* backup_ = nullptr;
    std::unordered_map<Id, std::vector<Kept>, IdHash> walked_;
};

}  // namespace

bool find_names(Repository& repo, const rtl::U8String& device, const NamePattern& pattern,
                const std::function<bool(const FoundName&)>& found) {
    NameWalk walk(repo, pattern, found);
    return repo.for_each_backup(device, [&](BackupInfo& info) { return walk.walk(info); });
}

}  // namespace backup
