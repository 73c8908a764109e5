// mount: every stored version as a read-only folder tree.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "cli/commands.h"
#include "cli/context.h"
#include "cli/paths.h"
#include "src/base/translate.h"
#include "src/mount/fuse_mount.h"
#include "src/mount/mounted_tree.h"
#include "src/mount/repo_session.h"
#include "src/platform/folder_lock.h"
#include "src/repository/local_repo.h"
#include "src/repository/repository.h"

namespace cli {
namespace {

// How long the repository stays open after the last request: a `cp -r`
// reads without reopening it, an idle mount holds nothing.
constexpr std::chrono::milliseconds kLinger(1000);

// These are the callbacks RepoSession uses to open the repository read-only on demand and to
// decide when to let it go. others_waiting is true only for a local repository that has waiters;
// any other kind reports false.
backup::SessionFolder default_repository_folder() {
    backup::SessionFolder folder;
    folder.open = [] { return backup::open_repository("", true); };
    folder.others_waiting = [](backup::Repository& repo) {
        const auto local = backup::local_repository_of(repo);
        return local != nullptr && local->others_waiting();
    };
    // The folder path is read once and captured by value. If it is empty there is no folder lock
    // to ask about, so still_waiting and held_elsewhere both return false.
    const std::string path = backup::default_folder();
    folder.still_waiting = [path] {
        return !path.empty() && backup::FolderLock::has_waiters(path);
    };
    folder.held_elsewhere = [path] { return !path.empty() && !backup::FolderLock::is_free(path); };
    return folder;
}

void log_line(const std::string& line) {
    std::fprintf(stderr, "stowbox-cli mount: %s\n", line.c_str());
}

}  // namespace

int run_mount(Args& args) {
    const std::string folder = absolute_path(args.take("FOLDER"));
    args.finish();
    struct stat st {};
    // The mount point must already exist and be a folder; a missing path and a plain file both
    // fail here.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Failure(folder + ": " + backup::tr("not a folder (create an empty one to mount on)"));
    open_default_repository(true);  // says now what is missing or damaged, then lets go

    // The session opens the repository only when a request needs it and keeps it for kLinger after
    // the last one.
    backup::RepoSession session(default_repository_folder(), kLinger);
    backup::MountSettings settings;
    settings.uid = ::getuid();
    settings.gid = ::getgid();
    settings.started = std::time(nullptr);
    settings.log = log_line;
    backup::MountedTree tree(session, std::move(settings));
    // The callback prints once the mount is in place. The fflush makes the message appear at once
    // even when stdout is a pipe, since serve_mount keeps running until the folder is unmounted.
    const backup::Status served = backup::serve_mount(tree, folder, [&] {
        std::printf(backup::tr("mounted the repository read-only on %s; Ctrl-C or 'fusermount3 -u "
                               "%s' unmounts it\n"),
                    folder.c_str(), folder.c_str());
        std::fflush(stdout);
    });
    if (served != backup::ok) throw Failure(describe_failure(backup::tr("mounting"), served));
    // A negative verbosity suppresses the closing message.
    if (verbosity() >= 0) std::printf("%s\n", backup::tr("unmounted"));
    return 0;
}

}  // namespace cli
