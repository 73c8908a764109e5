/*
 * Walks a backup source on the file system and fills one Preview as it goes. run stats the source,
 * then folder and entry_stored recurse into each other, and list reads each subfolder on the way.
 * Every problem found becomes an omission through omit. A folder's entries are counted, and passed
 * to entry_, before its listing size is checked. So a folder refused for size still adds its
 * children to the counts. Each PreviewWalk serves one run, since run moves the preview out.
 */
#include "cli/backup_preview.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "src/content/entry_scan.h"
#include "src/content/node.h"
#include "src/platform/unique_fd.h"
#include "src/platform/vos_posix.h"
#include "src/store/object.h"
#include "src/task/path_cursor.h"

namespace cli {
namespace {

using backup::Node;

class PreviewWalk {
  public:
    PreviewWalk(const std::string& source, const backup::ExclusionRules& rules,
                const std::string& repository_folder, const PreviewEntry& entry)
        : source_(source), rules_(rules), entry_(entry) {
        // The repository is remembered for silent skipping only when it lies below the source and
        // is not the source. For example, source /home and repository /home/me/.stowbox give
        // parent /home/me and name .stowbox.
        if (!repository_folder.empty() && backup::path_within(source, repository_folder) &&
            repository_folder != source) {
            const size_t slash = repository_folder.rfind('/');
            // A repository directly under the root, such as /repo, has its last slash at index 0,
            // so its parent must be "/" rather than an empty string.
            repo_parent_ = slash == 0 ? "/" : repository_folder.substr(0, slash);
            repo_name_ = repository_folder.substr(slash + 1);
        }
    }

    Preview run() {
        struct stat st {};
        // A source that is a link is followed to what it names.
        if (stat(source_.c_str(), &st) != 0) {
            omit(source_, std::string("cannot be examined: ") + strerror(errno));
            return failed();
        }
        if (S_ISDIR(st.st_mode)) {
            NodeList entries;
            if (const int error = list(source_, entries); error != 0) {
                omit(source_, std::string("cannot read the folder: ") + strerror(error));
                return failed();
            }
            // A folder source is not counted here; folder counts it only when its listing fits.
            if (!folder(source_, std::move(entries))) preview_.failure = backup::failed;
        } else if (!file(source_)) {
            preview_.failure = backup::failed;
        } else {
            ++preview_.summary.files;
            // A file source is sized by stat, while files below a folder use the size their
            // listing reported.
            preview_.summary.bytes_read += static_cast<uint64_t>(st.st_size);
        }
        return std::move(preview_);
    }

  private:
    using NodeList = backup::NodeList;

    // The backup would fail as a whole, with no words of its own.
    Preview failed() {
        preview_.failure = backup::failed;
        return std::move(preview_);
    }

    void omit(const std::string& path, std::string reason) {
        preview_.summary.omissions.push_back({path, std::move(reason), false});
    }

    // Lists `path` with its problems and exclusions applied; errno when the
    // folder cannot be read.
    int list(const std::string& path, NodeList& entries) {
        std::vector<backup::ListingProblem> problems;
        if (const int error =
                backup::list_directory_checked(backup::Env::posix(), path, entries, problems);
            error != 0)
            return error;
        for (const backup::ListingProblem& problem : problems)
            omit(path + "/" + problem.name,
                 std::string("cannot be examined: ") + strerror(problem.error));
        // Only listed entries go through the exclusion rules; each listing problem above becomes
        // an omission whether or not a rule would match it.
        entries.remove_if([&](const Node& e) { return left_out_on_purpose(path, e); });
        return 0;
    }

    bool left_out_on_purpose(const std::string& folder, const Node& e) {
        if (folder == repo_parent_ && e.name.str() == repo_name_) return true;  // silently
        const std::string path = folder + "/" + e.name.str();
        // Cuts the source and its slash from the front, so source /data and path /data/a/b give
        // "a/b"; min keeps substr within range.
        const std::string relative = path.substr(std::min(path.size(), source_.size() + 1));
        // An excluded folder is never listed, so nothing below it is counted, checked or reported.
        if (rules_.excludes_path(relative, e.type == backup::kNodeDir) ||
            (e.type == backup::kNodeDir && rules_.excludes_folder_content(path))) {
            preview_.summary.excluded.push_back(path);
            return true;
        }
        return false;
    }

    // False when the folder itself would not be stored.
    bool folder(const std::string& path, NodeList entries) {
        // Each stored entry adds kNodeLinePrefix plus its name's length plus one byte. For
        // example, a name of 5 bytes adds kNodeLinePrefix + 6.
        size_t listing = 0;  // the stored listing's size
        for (const Node& e : entries) {
            const std::string child = path + "/" + e.name.str();
            if (e.name.find('\n') != std::string::npos) {
                omit(child, "the name contains a line feed, which a listing cannot hold");
                continue;
            }
            if (!backup::path_fits(child.size())) {
                omit(child, "the path is longer than the system allows (" +
                                std::to_string(backup::kPathLimit - 1) + " bytes)");
                continue;
            }
            if (entry_stored(child, e)) listing += backup::kNodeLinePrefix + e.name.size() + 1;
        }
        // The size check comes after the loop, so only the folder itself is refused. Its
        // entry_stored call then returns false, and the folder adds no line to its parent's
        // listing.
        if (listing > backup::kBlockSize) {
            omit(path, "too many entries: the folder's listing exceeds 4 MiB");
            return false;
        }
        ++preview_.summary.folders;
        return true;
    }

    bool entry_stored(const std::string& path, const Node& e) {
        switch (e.type) {
            case backup::kNodeFile:
                // A file that cannot be opened is omitted before entry_ hears of it, and it adds
                // nothing to its folder's listing size.
                if (!file(path)) return false;
                entry_(path, e);
                ++preview_.summary.files;
                preview_.summary.bytes_read += e.size;
                return true;
            case backup::kNodeDir: {
                NodeList entries;
                // A subfolder is announced only once it could be listed, and before its own
                // entries, which gives the walk order of a folder before its contents.
                if (const int error = list(path, entries); error != 0) {
                    omit(path, std::string("cannot read the folder: ") + strerror(error));
                    return false;
                }
                entry_(path, e);
                // The subfolder's line counts in its parent's listing only when folder accepts it.
                return folder(path, std::move(entries));
            }
            case backup::kNodeSymlink:
                if (!link(path)) return false;
                entry_(path, e);
                ++preview_.summary.links;
                return true;
            default:
                // Any other node type is omitted, worded with the kind that special_kind reports
                // for the path.
                omit(path, std::string(backup::vos::special_kind(backup::Env::posix(), path)) +
                               ": only files, folders and links are stored");
                return false;
        }
    }

    bool file(const std::string& path) {
        // Opening serves only as a readability test; nothing is read, and errno from the failed
        // open supplies the reason.
        const backup::UniqueFd fd(
            backup::vos::open_for_reading(backup::Env::posix(), path, path == source_));
        if (fd.valid()) return true;
        omit(path, std::string("cannot be opened: ") + strerror(errno));
        return false;
    }

    bool link(const std::string& path) {
        std::string target;
        if (const int error = backup::vos::read_link(path, target); error != 0) {
            omit(path, std::string("cannot read the link: ") + strerror(error));
            return false;
        }
        // A target longer than kBlockSize bytes is left out even though the link itself could be
        // read.
        if (target.size() > backup::kBlockSize) {
            omit(path, "link target longer than a block");
            return false;
        }
        return true;
    }

    // These three are references to the caller's objects, so a PreviewWalk must not outlive the
    // arguments given to preview_backup.
    const std::string& source_;
    const backup::ExclusionRules& rules_;
    const PreviewEntry& entry_;
    std::string repo_parent_, repo_name_;
    Preview preview_;
};

}  // namespace

Preview preview_backup(const std::string& source, const backup::ExclusionRules& rules,
                       const std::string& repository_folder, const PreviewEntry& entry) {
    // The walk is built and run in one expression, so its references stay valid for the whole
    // walk.
    return PreviewWalk(source, rules, repository_folder, entry).run();
}

}  // namespace cli
