/*
 * Checks a repository folder before it is opened. It must be a directory owned by the effective
 * user and not writable by group or others, unless sharing is allowed, and it must hold a
 * non-empty backup.db unless it is being created. Refusals are thrown as RepoRefused carrying a
 * message for the user, and the has_ helpers read the folder through the given Env.
 */
#include "src/repository/repo_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

namespace backup {
namespace {

bool non_empty_file(Env& env, const std::string& path) {
    struct stat st {};
    // lstat does not follow a link, so anything at the path that is not a regular file counts as
    // present; a regular file counts only with at least one byte.
    return env.lstat(path, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size > 0);
}

bool is_pack_file(const std::string& name) {
    const size_t dot = name.find('.');
    // "12.pck" and "7.idx" match; ".pck", "a1.idx" and "12.pck.bak" do not, since the extension
    // runs from the first dot to the end.
    if (dot == 0 || dot == std::string::npos) return false;
    for (size_t i = 0; i < dot; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    const std::string ext = name.substr(dot);
    return ext == ".pck" || ext == ".idx";
}

[[noreturn]] void refuse(const std::string& reason, int line) {
    throw RepoRefused(reason, STOWBOX_MODULE, line);
}

}  // namespace

bool has_catalogue(const std::string& folder, Env& env) {
    return non_empty_file(env, folder + "/backup.db");
}

bool has_packs(const std::string& folder, Env& env) {
    std::vector<std::string> names;
    // A folder that cannot be read reports no packs.
    if (env.read_folder(folder, names) != 0) return false;
    for (const std::string& name : names)
        if (is_pack_file(name)) return true;
    return false;
}

bool has_hot_journal(const std::string& folder, Env& env) {
    struct stat st {};
    return env.lstat(folder + "/backup.db-journal", &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_size > 0;
}

void check_repo_folder(const std::string& folder, FolderUse use, bool allow_shared, Env& env) {
    struct stat st {};
    if (env.stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
        // A missing folder is accepted for creation, which also skips the ownership and mode
        // checks below.
        if (use == FolderUse::create) return;  // the creator makes it
        refuse("the repository folder " + folder + " is missing or empty: is the drive mounted?",
               __LINE__);
    }
    if (st.st_uid != geteuid() && !allow_shared)
        refuse("the repository folder " + folder + " belongs to another user (uid " +
                   std::to_string(st.st_uid) + ")",
               __LINE__);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !allow_shared)
        refuse("the repository folder " + folder +
                   " is writable by other users: make it private (chmod go-w) or allow "
                   "shared repository folders in the settings",
               __LINE__);
    // Packs without a catalogue get the repair message rather than the mount hint, so a damaged
    // repository is not mistaken for an unmounted drive.
    if (use == FolderUse::create || has_catalogue(folder, env)) return;
    if (has_packs(folder, env))
        refuse("the repository folder " + folder +
                   " holds packs but its catalogue backup.db is missing or empty: run "
                   "'stowbox-cli repair' to rebuild it",
               __LINE__);
    // Reached by an existing folder with neither catalogue nor packs, such as an empty mount
    // point.
    refuse("the repository folder " + folder + " is missing or empty: is the drive mounted?",
           __LINE__);
}

}  // namespace backup
