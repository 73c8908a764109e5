#include "src/browse/name_search.h"

#include <unordered_map>
#include <vector>

#include "src/base/translate.h"
#include "src/browse/browse.h"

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
// so a folder met again (unchanged since an earlier backup) holds the same
// matches below it: they are replayed from what its first walk recorded
// instead of reading its listings again.
class NameWalk {
  public:
    NameWalk(Repository& repo, const NamePattern& pattern,
             const std::function<bool(const FoundName&)>& found)
        : repo_(repo), pattern_(pattern), found_(found) {}

    bool walk(const BackupInfo& info) {
        backup_ = &info;
        return visit(info.path.str(), info.root);
    }

  private:
    struct Hit {
        std::string path;  // as first found; the part below a folder is reused
        Node node;
    };
    // A folder whose walk ended: its hits are hits_[begin, end), each path
    // holding the folder's own path in its first `prefix` characters.
    struct Walked {
        size_t begin, end, prefix;
    };

    bool visit(const std::string& path, const Node& node) {
        if (pattern_.matches(path) && !report(path, node)) return false;
        return node.type != kNodeDir || folder(path, node);
    }

    bool folder(const std::string& path, const Node& node) {
        if (const auto seen = walked_.find(node.id); seen != walked_.end()) {
            const Walked w = seen->second;
            for (size_t i = w.begin; i < w.end; ++i) {
                const Hit& hit = hits_[i];  // report() may grow hits_: copy first
                const std::string below = hit.path.substr(w.prefix);
                const Node found = hit.node;
                if (!report(path + below, found)) return false;
            }
            return true;
        }
        const size_t begin = hits_.size();
        for (const Node& child : repo_.children_of(node))
            if (!visit(path + "/" + child.name.str(), child)) return false;
        walked_.emplace(node.id, Walked{begin, hits_.size(), path.size()});
        return true;
    }

    bool report(const std::string& path, const Node& node) {
        hits_.push_back(Hit{path, node});
        return found_(FoundName{path, node, backup_->time, backup_->id});
    }

    Repository& repo_;
    const NamePattern& pattern_;
    const std::function<bool(const FoundName&)>& found_;
    const BackupInfo* backup_ = nullptr;
    std::vector<Hit> hits_;
    std::unordered_map<Id, Walked, IdHash> walked_;
};

}  // namespace

bool find_names(Repository& repo, const rtl::U8String& device, const NamePattern& pattern,
                const std::function<bool(const FoundName&)>& found) {
    NameWalk walk(repo, pattern, found);
    return repo.for_each_backup(device, [&](BackupInfo& info) { return walk.walk(info); });
}

}  // namespace backup
