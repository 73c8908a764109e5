/*
 * Decides which entries a backup skips and keeps those rules in a backup task's settings.
 * excludes_path tries each stored pattern against an entry's relative path: it first applies the
 * trailing-"/" folder limit and the leading-"/" anchor, then hands the rest to glob_match.
 * excludes_folder_content looks for marker files only while exclude_caches is on. save and load
 * move the rules to and from the task's XmlNode, and read_exclude_file turns a text file into
 * patterns.
 */
#include "src/task/exclusion_rules.h"

#include <cerrno>
#include <fstream>

#include "src/base/exception.h"
#include "src/task/glob_pattern.h"

namespace backup {
namespace {

constexpr char kExclude[] = "exclude";
constexpr char kExcludeCaches[] = "exclude_caches";
constexpr char kCacheTagSignature[] = "Signature: 8a477f597d28d172789f06886806bc55";

// Whether `pattern` matches `relative` or a tail of it that starts at a
// component: "build/**" matches "code/build/x.o" as gitignore's "**/build/**".
bool matches_at_any_depth(std::string_view pattern, std::string_view relative) {
    // Each pass drops the first component. For example, "x" against "a/b" tries "a/b", then "b",
    // then finds no "/" left and returns false.
    while (true) {
        if (glob_match(pattern, relative)) return true;
        const size_t slash = relative.find('/');
        if (slash == std::string_view::npos) return false;
        relative.remove_prefix(slash + 1);
    }
}

bool file_exists(const std::string& path) {
    std::ifstream in(path);
    return in.good();
}

bool valid_cache_tag(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The buffer is sized to the signature without its NUL. A file shorter than that leaves
    // in.good() false, so a short, empty or missing tag never counts.
    std::string head(sizeof kCacheTagSignature - 1, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    return in.good() && head == kCacheTagSignature;
}

}  // namespace

bool ExclusionRules::excludes_path(const std::string& relative, bool is_folder) const {
    for (const std::string& pattern : patterns) {
        std::string_view p = pattern;
        // A trailing "/" limits the pattern to folders.
        const bool folders_only = p.size() > 1 && p.back() == '/';
        if (folders_only && !is_folder) continue;
        while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
        // A leading "/" anchors the pattern at the source.
        if (!p.empty() && p.front() == '/') {
            if (glob_match(p.substr(1), relative)) return true;
            continue;
        }
        if (matches_at_any_depth(p, relative)) return true;
    }
    return false;
}

bool ExclusionRules::excludes_folder_content(const std::string& folder) const {
    if (!exclude_caches) return false;
    return file_exists(folder + "/.stowbox-exclude") || valid_cache_tag(folder + "/CACHEDIR.TAG");
}

void ExclusionRules::save(XmlNode& task) const {
    // The copy starts from the name and text only. Children other than the two exclusion settings
    // are copied in order, and the current rules are appended after them, so saving twice never
    // duplicates a pattern.
    XmlNode kept(task.name(), task.text());
    for (const auto& child : task.children())
        if (child->name() != kExclude && child->name() != kExcludeCaches) kept.append(*child);
    for (const std::string& pattern : patterns) kept.append(kExclude, pattern);
    if (exclude_caches) kept.set(kExcludeCaches, "1");
    task = std::move(kept);
}

void ExclusionRules::load(const XmlNode& task) {
    patterns.clear();
    for (const auto& child : task.children())
        if (child->name() == kExclude) {
            patterns.push_back(child->text());
        }
    // A value other than "1", or no value at all, leaves caches included.
    exclude_caches = task.get(kExcludeCaches) == "1";
}

std::vector<std::string> read_exclude_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) STOWBOX_THROW_MSG(os_error, errno, "cannot read the exclude file " + path);
    std::vector<std::string> patterns;
    for (std::string line; std::getline(in, line);) {
        // One trailing CR is dropped so that CRLF files read like LF ones. A line holding only a
        // CR then becomes empty and is skipped, while a line of spaces is kept as a pattern.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        patterns.push_back(line);
    }
    return patterns;
}

}  // namespace backup
