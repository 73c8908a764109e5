// forget ID... [--dry-run] [--json]: deletes chosen backups from the
// catalogue; their data goes with the next clean. Every id start must name
// exactly one backup before anything is deleted.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "cli/commands.h"
#include "cli/context.h"
#include "rtl/json.h"
#include "src/base/translate.h"

namespace cli {
namespace {

// Collects the backups of every machine the repository lists, so an id start is matched across all
// machines, not only this one.
std::vector<backup::BackupInfo> every_backup(backup::Repository& ex) {
    backup::DeviceList devices;
    guarded("listing the machines", [&] { return ex.list_devices(devices); });
    std::vector<backup::BackupInfo> all;
    for (const rtl::U8String& d : devices)
        guarded("listing the backups of machine " + d.str(), [&] {
            return ex.for_each_backup(d, [&](backup::BackupInfo& info) {
                all.push_back(info);
                return true;
            });
        });
    return all;
}

backup::BackupInfo the_one(const std::vector<backup::BackupInfo>& all, const std::string& word) {
    std::string start(word);
    // Lowercases the word so ids match whatever the case, then requires at least one character,
    // all of them hex digits.
    std::transform(start.begin(), start.end(), start.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const bool hex = !start.empty() && std::all_of(start.begin(), start.end(), [](unsigned char c) {
        return std::isxdigit(c);
    });
    if (!hex) throw UsageError("'" + word + "' is not the start of a backup id (hex digits)");
    std::vector<backup::BackupInfo> found;
    for (const backup::BackupInfo& b : all)
        if (backup::to_hex(b.id).rfind(start, 0) == 0) found.push_back(b);
    if (found.size() == 1) return found.front();
    if (found.empty())
        throw Failure("no backup id starts with '" + word +
                      "' (see 'stowbox-cli versions PATH'); nothing was deleted");
    // An ambiguous start lists each candidate by its first 16 hex digits, time and path, so the
    // user can give more digits.
    std::string list;
    for (const backup::BackupInfo& b : found)
        list += "\n    " + backup::to_hex(b.id).substr(0, 16) + "  " + b.time.str() + "  " +
                b.path.str();
    throw Failure("'" + word +
                  "' fits several backups; give more digits; nothing was deleted:" + list);
}

int forget(Args& args, bool json) {
    const bool dry = args.take_flag("--dry-run");
    std::vector<std::string> words;
    while (std::optional<std::string> word = args.take_optional()) words.push_back(*word);
    args.finish();
    // At least one id is required; a dry run still resolves every word and prints what it would
    // forget.
    if (words.empty()) throw UsageError("missing ID (the start of a backup id)");
    const backup::RepoPtr repo = open_default_repository(false);
    backup::Repository& ex = *repo;
    std::vector<backup::BackupInfo> chosen;
    {
        // The exclusive lock covers reading the backups, resolving every word and deleting, all
        // inside this block.
        auto exclusive = ex.lock_exclusive();
        const std::vector<backup::BackupInfo> all = every_backup(ex);
        for (const std::string& word : words) {
            // the_one throws on the first unknown or ambiguous word, and every word is resolved
            // before the deletion loop starts, so one bad word deletes nothing.
            backup::BackupInfo b = the_one(all, word);
            // Two words naming the same backup, such as ab and ab12 for one id, add it to chosen
            // only once.
            if (std::none_of(chosen.begin(), chosen.end(),
                             [&](const backup::BackupInfo& c) { return c.id == b.id; }))
                chosen.push_back(std::move(b));
        }
        if (!dry)
            for (const backup::BackupInfo& b : chosen)
                guarded("deleting backup " + backup::to_hex(b.id), [&] {
                    // A non-ok status from delete_backup is raised as a backup::Exception carrying
                    // that status, inside guarded.
                    if (backup::Status s = ex.delete_backup(b.id); s != backup::ok)
                        throw backup::Exception(std::move(s), STOWBOX_MODULE, __LINE__);
                    return 0;
                });
    }
    // The catalogue is committed after the exclusive block has closed; a dry run neither deletes
    // nor commits.
    if (!dry)
        guarded("saving the catalogue", [&] {
            ex.commit();
            return 0;
        });
    // The chosen backups are listed whether or not this was a dry run; the text form says would
    // forget or forgot.
    if (json) std::printf("{\"dry_run\": %s, \"forgotten\": [", dry ? "true" : "false");
    for (size_t i = 0; i < chosen.size(); ++i) {
        const backup::BackupInfo& b = chosen[i];
        if (json)
            std::printf("%s{\"id\": \"%s\", \"time\": %s, \"path\": %s, \"machine\": %s}",
                        i ? ", " : "", backup::to_hex(b.id).c_str(),
                        rtl::json_quote(b.time).c_str(), rtl::json_quote(b.path).c_str(),
                        rtl::json_quote(b.device).c_str());
        else
            std::printf("%s %s  %s  %s (%s %s)\n",
                        dry ? backup::tr("would forget") : backup::tr("forgot"),
                        backup::to_hex(b.id).substr(0, 12).c_str(), b.time.c_str(), b.path.c_str(),
                        backup::tr("machine"), b.device.c_str());
    }
    // After a real forget the text form reminds that clean removes the data; JSON closes its
    // object instead.
    if (json)
        std::printf("]}\n");
    else if (!dry)
        std::printf("%s\n", backup::tr("'stowbox-cli clean' removes the data only they used"));
    return 0;
}

}  // namespace

// With --json a refusal or failure is also one JSON object on stdout, so a
// script reading stdout always gets JSON; stderr and the status stay as
// without it.
int run_forget(Args& args) {
    // --json is taken before forget parses the rest, so each handler below knows whether to print
    // JSON.
    const bool json = args.take_flag("--json");
    try {
        return forget(args, json);
    } catch (const UsageError& e) {
        // Each handler prints one JSON object and rethrows the same exception, leaving the error
        // report and exit status as without --json.
        if (json) std::printf("{\"error\": %s, \"usage\": true}\n", rtl::json_quote(e.what()).c_str());
        throw;
    } catch (const backup::Exception& e) {
        if (json)
            std::printf("{\"error\": %s}\n",
                        rtl::json_quote(describe_failure(backup::tr("the command"), e.status()))
                            .c_str());
        throw;
    } catch (const std::exception& e) {
        if (json) std::printf("{\"error\": %s}\n", rtl::json_quote(e.what()).c_str());
        throw;
    }
}

}  // namespace cli
