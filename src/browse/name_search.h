// Finding stored files by name across this installation's backups: the name
// may hold the wildcards * and ? (inside one path component) and matches
// when the last component of a stored path contains it.
#pragma once

#include <boost/regex.hpp>
#include <functional>
#include <string>
#include <string_view>

#include "src/base/exception.h"
#include "src/content/backup_info.h"
#include "src/content/node.h"
#include "src/content/repo.h"

namespace backup {

// The refusal to show; its message, and so what(), is the user-visible text.
class PatternError : public Exception {
  public:
    PatternError(std::string text, const char* file, int line)
        : Exception(Status(failed, 0, std::move(text)), file, line) {}
};

class NamePattern {
  public:
    // Throws PatternError for an empty name ("先输入要查找的文件名!") or one
    // holding \ / : " < > | (the message lists the seven).
    explicit NamePattern(std::string_view name);

    // Whether the last component of `full_path` ("/" or "\" separators)
    // contains the name; letters match in either case.
    bool matches(std::string_view full_path) const;

  private:
    boost::regex regex;
};

// What a POSIX file name cannot hold: "/" and NUL.
inline constexpr std::string_view kForbiddenNameCharacters{"/\0", 2};
// Translated (the zh_CN texts are "先输入要查找的文件名!" and
// "要搜索的文件名中不能包含以字符", a line break, then the characters).
std::string empty_name_message();
std::string forbidden_name_message();

struct FoundName {
    std::string path;  // native form, e.g. /home/ann/data/a.txt
    Node node;
    rtl::U8String time;  // the backup's time text
    Id backup;
};

// Reports every matching stored entry of every backup of `device`, in the
// repository's order of backups: an entry unchanged across backups is found
// in each of them. `found` returns false to end the search, which then
// returns false.
bool find_names(Repository& repo, const rtl::U8String& device, const NamePattern& pattern,
                const std::function<bool(const FoundName&)>& found);

}  // namespace backup
