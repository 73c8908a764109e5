// versions, ls and find: what the repository holds.
#include <cstdio>

#include "cli/commands.h"
#include "cli/context.h"
#include "cli/paths.h"
#include "cli/progress_line.h"
#include "rtl/json.h"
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

std::string mtime_text(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::vector<backup::BackupInfo> versions(backup::Repository& repo, const rtl::U8String& device,
                                         const std::string& path) {
    return guarded("reading the versions of " + path, [&] {
        auto shared = repo.lock_shared();
        return backup::versions_of(repo, device, rtl::U8String(path));
    });
}

void print_version(const backup::BackupInfo& v) {
    std::printf("%s%s  %-6s  %s  %s\n", v.time.c_str(),
                backup::relative_day_suffix(v.time.view()).c_str(), type_word(v.root.type),
                backup::to_hex(v.id).substr(0, 12).c_str(), v.log.c_str());
}

}  // namespace

int run_versions(Args& args) {
    const bool json = args.take_flag("--json");
    const std::string path = absolute_path(args.take("PATH"));
    args.finish();
    const backup::RepoPtr repo = open_default_repository(true);
    backup::Repository& ex = *repo;
    const auto found = versions(ex, ex.machine(), path);
    if (json) {
        std::printf("[");
        for (size_t i = 0; i < found.size(); ++i) {
            const backup::BackupInfo& v = found[i];
            std::printf("%s\n  {\"time\": %s, \"note\": %s, \"id\": \"%s\", \"type\": \"%s\"}",
                        i ? "," : "", rtl::json_quote(v.time).c_str(),
                        rtl::json_quote(v.log).c_str(), backup::to_hex(v.id).c_str(),
                        type_word(v.root.type));
        }
        std::printf("%s]\n", found.empty() ? "" : "\n");
        return 0;
    }
    if (found.empty()) throw Failure(path + ": no stored version");
    for (const backup::BackupInfo& v : found) print_version(v);
    return 0;
}

int run_ls(Args& args) {
    const std::optional<std::string> device_option = args.take_option("--device");
    const std::optional<std::string> source = args.take_optional();
    const std::optional<std::string> version = args.take_optional();
    const std::optional<std::string> subpath = args.take_optional();
    args.finish();
    const backup::RepoPtr repo = open_default_repository(true);
    backup::Repository& ex = *repo;
    auto shared = ex.lock_shared();
    const rtl::U8String device(device_option.value_or(ex.machine()));

    if (!source) {
        backup::DeviceList devices;
        if (device_option) {
            devices.push_back(device);
        } else {
            guarded("listing the machines", [&] { return ex.list_devices(devices); });
        }
        for (const rtl::U8String& d : devices) {
            std::printf("machine %s%s\n", d.c_str(), d == ex.machine() ? " (this one)" : "");
            for (const rtl::U8String& s :
                 guarded("listing sources", [&] { return backup::sources_of(ex, d); }))
                std::printf("    %s\n", s.c_str());
        }
        return 0;
    }
    const std::string path = absolute_path(*source);
    const auto found = versions(ex, device, path);
    if (found.empty()) throw Failure(path + ": no stored version");
    if (!version) {
        for (const backup::BackupInfo& v : found) print_version(v);
        return 0;
    }
    const std::optional<backup::BackupInfo> chosen = backup::pick_version(found, *version);
    if (!chosen) throw Failure("no single version of " + path + " matches '" + *version + "'");
    backup::Node node = chosen->root;
    if (subpath && backup::descend(ex, node, *subpath) != backup::ok)
        throw Failure(*subpath + ": not in that version");
    if (node.type != backup::kNodeDir) {
        node.size = ex.object_size(node.id).first;
        std::printf("%s  %10s  %s\n", mtime_text(node.mtime).c_str(), size_text(node.size).c_str(),
                    node.name.c_str());
        return 0;
    }
    const backup::NodeList entries =
        guarded("reading the folder", [&] { return backup::folder_entries(ex, node); });
    for (const backup::Node& e : entries)
        std::printf("%s  %10s  %s%s\n", mtime_text(e.mtime).c_str(),
                    e.type == backup::kNodeDir ? "" : size_text(e.size).c_str(), e.name.c_str(),
                    e.type == backup::kNodeDir ? "/" : "");
    return 0;
}

int run_find(Args& args) {
    const std::string name = args.take("NAME");
    args.finish();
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
    guarded("searching", [&] {
        return backup::find_names(ex, ex.machine(), *pattern, [&](const backup::FoundName& f) {
            ++hits;
            std::printf("%s  %s%s\n", f.time.c_str(), f.path.c_str(),
                        f.node.type == backup::kNodeDir ? "/" : "");
            return true;
        });
    });
    if (hits == 0) std::printf("nothing found\n");
    return 0;
}

}  // namespace cli
