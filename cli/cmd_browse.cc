// versions, ls and find: what the repository holds.
#include <cstdio>

#include "cli/commands.h"
#include "cli/context.h"
#include "cli/paths.h"
#include "cli/progress_line.h"
#include "cli/version_lookup.h"
#include "rtl/json.h"
#include "src/base/local_time.h"
#include "src/base/translate.h"
#include "src/browse/browse.h"
#include "src/browse/name_search.h"
#include "src/browse/relative_day.h"

namespace cli {
namespace {

const char* type_word(int32_t type) {
    switch (type) {
        case backup::kNodeDir:
            return "folder";
        case backup::kNodeFile:
            return "file";
        case backup::kNodeSymlink:
            return "link";
    }
    return "?";
}

// Display columns of UTF-8 text (wide CJK characters take two).
size_t text_width(const std::string& text) {
    size_t width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so skipping them counts each
        // character once, by its lead byte: the three bytes E6 97 A5 of 日 add 2 and an ASCII
        // letter adds 1.
        if ((c & 0xC0) == 0x80) continue;
        width += c >= 0xE3 && c <= 0xED ? 2 : 1;  // U+3000..U+DFFF: CJK, wide
    }
    return width;
}

// Time (with its relative day), type, id and note, in aligned columns.
void print_versions(const std::vector<backup::BackupInfo>& found) {
    std::vector<std::string> times;
    size_t width = 0;
    for (const backup::BackupInfo& v : found) {
        // Each time gets its relative-day suffix before it is measured, so the widest whole
        // string, suffix included, sets the column.
        times.push_back(v.time.str() + backup::relative_day_suffix(v.time.view()));
        width = std::max(width, text_width(times.back()));
    }
    for (size_t i = 0; i < found.size(); ++i) {
        const backup::BackupInfo& v = found[i];
        // Pads by display width rather than byte count, so wide suffixes stay aligned: with a
        // widest time of 30 columns and this one at 27, three spaces follow it. The id is cut to
        // its first 12 hex digits; only the JSON form shows it whole.
        const std::string pad(width - text_width(times[i]), ' ');
        std::printf("%s%s  %-6s  %s  %s\n", times[i].c_str(), pad.c_str(),
                    backup::tr(type_word(v.root.type)), backup::to_hex(v.id).substr(0, 12).c_str(),
                    v.log.c_str());
    }
}

void print_versions_json(const std::vector<backup::BackupInfo>& found) {
    std::printf("[");
    for (size_t i = 0; i < found.size(); ++i) {
        const backup::BackupInfo& v = found[i];
        // Every entry but the first is preceded by a comma and starts on its own line indented two
        // spaces; time, note and machine go through json_quote, while the hex id and the
        // untranslated type word sit between plain quotes.
        std::printf(
            "%s\n  {\"time\": %s, \"note\": %s, \"id\": \"%s\", \"type\": \"%s\", "
            "\"machine\": %s}",
            i ? "," : "", rtl::json_quote(v.time).c_str(), rtl::json_quote(v.log).c_str(),
            backup::to_hex(v.id).c_str(), type_word(v.root.type),
            rtl::json_quote(v.device).c_str());
    }
    // The closing newline comes only after entries, so an empty result prints the single line [].
    std::printf("%s]\n", found.empty() ? "" : "\n");
}

}  // namespace

int run_versions(Args& args) {
    const bool json = args.take_flag("--json");
    const std::optional<std::string> machine = args.take_option("--machine");
    const std::string path = absolute_path(args.take("PATH"));
    args.finish();
    const backup::RepoPtr repo = open_default_repository(true);
    backup::Repository& ex = *repo;
    const auto found = versions_for(ex, machine, path);
    if (json) print_versions_json(found);  // the same status as the text below
    // Only a non-empty JSON listing ends here; an empty one has already printed [] and falls
    // through to the same Failure as the text form.
    if (json && !found.empty()) return 0;
    // Pushes what was printed on stdout out before the Failure is thrown, so it is not left
    // buffered behind the error.
    std::fflush(stdout);
    if (found.empty())
        throw Failure(path + ": " +
                      backup::tr("no stored version (back it up with "
                                 "'stowbox-cli backup', or see 'stowbox-cli ls')"));
    print_versions(found);
    return 0;
}

int run_ls(Args& args) {
    // --device: the older name, still read.
    std::optional<std::string> device_option = args.take_option("--machine");
    if (const std::optional<std::string> old = args.take_option("--device")) {
        // Both spellings may be given only when they name the same machine.
        if (device_option && *device_option != *old)
            throw UsageError("--machine and --device name two machines");
        device_option = old;
    }
    const bool json = args.take_flag("--json");
    // Positional words fill source, version and a path inside that version, in that order.
    const std::optional<std::string> source = args.take_optional();
    const std::optional<std::string> version = args.take_optional();
    const std::optional<std::string> subpath = args.take_optional();
    args.finish();
    const backup::RepoPtr repo = open_default_repository(true);
    backup::Repository& ex = *repo;
    auto shared = ex.lock_shared();
    // Without a machine option every lookup below uses this installation's own machine.
    const rtl::U8String device(device_option.value_or(ex.machine()));

    // With no source the command lists machines and their sources: just the named machine when one
    // was given, otherwise every machine the repository lists.
    if (!source) {
        backup::DeviceList devices;
        if (device_option) {
            devices.push_back(device);
        } else {
            guarded("listing the machines", [&] { return ex.list_devices(devices); });
        }
        if (json) std::printf("[");
        for (size_t i = 0; i < devices.size(); ++i) {
            const rtl::U8String& d = devices[i];
            const auto sources =
                guarded("listing sources", [&] { return backup::sources_of(ex, d); });
            if (json) {
                std::printf("%s\n  {\"machine\": %s, \"this\": %s, \"sources\": [", i ? "," : "",
                            rtl::json_quote(d).c_str(), d == ex.machine() ? "true" : "false");
                for (size_t k = 0; k < sources.size(); ++k)
                    std::printf("%s%s", k ? ", " : "", rtl::json_quote(sources[k]).c_str());
                std::printf("]}");
                // In JSON each machine is one object whose sources array is closed here, skipping
                // the text lines below.
                continue;
            }
            std::printf("%s %s%s\n", backup::tr("machine"), d.c_str(),
                        d == ex.machine() ? backup::tr(" (this one)") : "");
            for (const rtl::U8String& s : sources) std::printf("    %s\n", s.c_str());
        }
        if (json) std::printf("%s]\n", devices.empty() ? "" : "\n");
        return 0;
    }
    const std::string path = absolute_path(*source);
    const auto found = versions_of_path(ex, device, path);
    if (found.empty()) {
        if (json) std::printf("[]\n");  // and the same status as the text
        std::fflush(stdout);
        throw Failure(path + ": " + backup::tr("no stored version (see 'stowbox-cli ls')"));
    }
    // A source alone lists its versions in the same form as the versions command.
    if (!version) {
        json ? print_versions_json(found) : print_versions(found);
        return 0;
    }
    // chosen_version picks one entry of found by the VERSION word; a subpath is then walked from
    // that version's root by descend, which changes node in place.
    const backup::BackupInfo chosen = chosen_version(found, *version, path);
    backup::Node node = chosen.root;
    if (subpath && backup::descend(ex, node, *subpath) != backup::ok)
        throw Failure(*subpath + ": " +
                      backup::tr("not in that version (see 'stowbox-cli ls "
                                 "SOURCE VERSION')"));
    backup::NodeList entries;
    // A file or link reached by the path is shown as a one-entry listing, its size taken from the
    // stored object first.
    if (node.type != backup::kNodeDir) {
        node.size = ex.object_size(node.id).first;
        entries.push_back(node);
    } else {
        entries =
            guarded("reading the folder " + path, [&] { return backup::folder_entries(ex, node); });
    }
    if (json) std::printf("[");
    bool first = true;
    for (const backup::Node& e : entries) {
        const bool folder = e.type == backup::kNodeDir;
        std::optional<std::string> target;
        // A link whose target is not returned keeps an empty optional, shown as null in JSON and ?
        // in text.
        if (e.type == backup::kNodeSymlink) target = backup::link_target(ex, e);
        if (json) {
            std::printf(
                "%s\n  {\"name\": %s, \"type\": \"%s\", \"size\": %llu, \"mtime\": "
                "%s",
                first ? "" : ",", rtl::json_quote(e.name).c_str(), type_word(e.type),
                static_cast<unsigned long long>(e.size),
                rtl::json_quote(backup::local_time_of(e.mtime)).c_str());
            if (e.type == backup::kNodeSymlink)
                std::printf(", \"target\": %s", target ? rtl::json_quote(*target).c_str() : "null");
            std::printf("}");
        } else {
            std::string shown = e.name.str() + (folder ? "/" : "");
            if (e.type == backup::kNodeSymlink) shown += " -> " + target.value_or("?");
            // Folders get a blank size field so names still line up after the 10-wide column.
            std::printf("%s  %10s  %s\n", backup::local_time_of(e.mtime).c_str(),
                        folder ? "" : size_text(e.size).c_str(), shown.c_str());
        }
        first = false;
    }
    if (json) std::printf("%s]\n", entries.empty() ? "" : "\n");
    return 0;
}

int run_find(Args& args) {
    const bool json = args.take_flag("--json");
    const std::string name = args.take("NAME");
    args.finish();
    // The pattern lives in an optional so it can be built inside the try, turning a PatternError
    // into a Failure, and still be used after it.
    std::optional<backup::NamePattern> pattern;
    try {
        pattern.emplace(name);
    } catch (const backup::PatternError& e) {
        throw Failure(e.what());
    }
    const backup::RepoPtr repo = open_default_repository(true);
    backup::Repository& ex = *repo;
    auto shared = ex.lock_shared();
    size_t hits = 0;
    if (json) std::printf("[");
    guarded("searching for " + name, [&] {
        // Searches only this installation's machine and prints each hit as the callback receives
        // it, rather than collecting them.
        return backup::find_names(ex, ex.machine(), *pattern, [&](const backup::FoundName& f) {
            if (json)
                std::printf(
                    "%s\n  {\"time\": %s, \"path\": %s, \"type\": \"%s\", \"backup\": \"%s\"}",
                    hits ? "," : "", rtl::json_quote(f.time).c_str(), rtl::json_quote(f.path).c_str(),
                    type_word(f.node.type), backup::to_hex(f.backup).c_str());
            else
                std::printf("%s  %s%s\n", f.time.c_str(), f.path.c_str(),
                            f.node.type == backup::kNodeDir ? "/" : "");
            // hits drives both the comma before later JSON entries and the nothing-found line at
            // the end.
            ++hits;
            return true;
        });
    });
    if (json)
        std::printf("%s]\n", hits ? "\n" : "");
    else if (hits == 0)
        std::printf("%s\n", backup::tr("nothing found"));
    return 0;
}

}  // namespace cli
