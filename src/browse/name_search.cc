#include "src/browse/name_search.h"

#include <set>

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

bool find_names(Repository& repo, const rtl::U8String& device, const NamePattern& pattern,
                const std::function<bool(const FoundName&)>& found) {
    std::set<std::string> reported;  // path and node line
    return repo.for_each_backup(device, [&](BackupInfo& info) {
        return repo.for_each_node(
            info.path, info.root, [&](const rtl::U8String& path, const Node& node) {
                if (!pattern.matches(path)) return true;
                if (!reported.insert(path.str() + '\n' + node_line(node)).second) return true;
                return found(FoundName{path.str(), node, info.time, info.id});
            });
    });
}

}  // namespace backup
