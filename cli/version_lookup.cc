/*
 * Looks up the stored versions of a path and picks one by the name the user gave for it.
 * versions_for reads the machine named by --machine. Otherwise it reads this machine's versions,
 * falling back to the single other machine that has any. versions_of_path does each read under a
 * shared repository lock inside guarded. chosen_version turns choose_version's result into one
 * backup, or into a Failure that explains the miss or lists the ambiguous candidates.
 */
#include "cli/version_lookup.h"

#include <cstdio>

#include "cli/context.h"
#include "src/base/translate.h"
#include "src/browse/browse.h"
#include "src/browse/version_choice.h"

namespace cli {
namespace {

// This machine's versions of `path`; when it has none (a new machine that
// joined the organisation), those of the one other machine that has some.
std::vector<backup::BackupInfo> versions_here_or_elsewhere(backup::Repository& ex,
                                                           const std::string& path) {
    // This machine's versions are used whenever it has at least one; the other machines are
    // searched only when it has none.
    auto found = versions_of_path(ex, ex.machine(), path);
    if (!found.empty()) return found;
    backup::DeviceList devices;
    guarded("listing the machines", [&] { return ex.list_devices(devices); });
    std::vector<std::string> others;
    // Every other machine is read, not just up to the first hit, so that a second holder can be
    // reported. found keeps the last holder's list, and it is returned only when exactly one
    // machine holds versions.
    for (const rtl::U8String& d : devices) {
        if (d == ex.machine()) continue;
        auto theirs = versions_of_path(ex, d, path);
        if (theirs.empty()) continue;
        others.push_back(d.str());
        found = std::move(theirs);
    }
    // With two or more holders the user must choose. Example: "machines a, b have: choose one with
    // --machine".
    if (others.size() > 1) {
        std::string list;
        for (const std::string& o : others) list += (list.empty() ? "" : ", ") + o;
        throw Failure(path + ": " + backup::tr("this machine has no backup of it; machines") + " " +
                      list + " " + backup::tr("have: choose one with --machine"));
    }
    // With exactly one holder, its versions are used and a note naming it goes to stderr. With no
    // holder, this machine's empty list is returned.
    if (others.size() == 1)
        std::fprintf(stderr,
                     backup::tr("stowbox-cli: backups made by machine %s (this one has "
                                "none; --machine %s names it)\n"),
                     others[0].c_str(), others[0].c_str());
    return found;
}

}  // namespace

std::vector<backup::BackupInfo> versions_of_path(backup::Repository& repo, const rtl::U8String& device,
                                                 const std::string& path) {
    return guarded("reading the versions of " + path, [&] {
        // The lock object lives until the lambda returns, so it covers the whole versions_of read.
        auto shared = repo.lock_shared();
        return backup::versions_of(repo, device, rtl::U8String(path));
    });
}

std::vector<backup::BackupInfo> versions_for(backup::Repository& ex,
                                             const std::optional<std::string>& machine,
                                             const std::string& path) {
    return machine ? versions_of_path(ex, rtl::U8String(*machine), path)
                   : versions_here_or_elsewhere(ex, path);
}

backup::BackupInfo chosen_version(const std::vector<backup::BackupInfo>& versions,
                                  const std::string& name, const std::string& path) {
    const backup::VersionChoice choice = backup::choose_version(versions, name);
    // A unique match is returned. No candidates means the name matched nothing; several candidates
    // means the name was ambiguous.
    if (choice.chosen) return *choice.chosen;
    if (choice.candidates.empty())
        throw Failure(path + ": " + backup::tr("no version matches") + " '" + name + "' " +
                      backup::tr("(give latest, a date such as 2026-12-17, a time, or the start "
                                 "of an id; 'stowbox-cli versions' lists them)"));
    std::string list;
    for (const backup::BackupInfo& v : choice.candidates)
        list += "\n    " + backup::to_hex(v.id).substr(0, 16) + "  " + v.time.str();
    throw Failure(path + ": '" + name + "' " +
                  backup::tr("fits several backups; give more digits of the one you mean:") + list);
}

}  // namespace cli
