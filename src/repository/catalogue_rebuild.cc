#include "src/repository/catalogue_rebuild.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "src/base/exception.h"
#include "src/base/hex.h"
#include "src/base/local_time.h"
#include "src/content/backup_walk.h"
#include "src/content/folder_attrs.h"
#include "src/content/repo.h"
#include "src/store/id_set.h"

namespace backup {

const char* const kRebuiltNote =
    "rebuilt by repair from the packs after the catalogue was lost: the device, the source "
    "path and the time of this backup could not be recovered; the device is this "
    "installation, the path is made up from the root's id, and the time is the newest "
    "modification time among the backup's top entries";

namespace {

// What a root needs: its newest top-entry time.
struct Listing {
    int64_t newest = 0;
};

bool valid_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\n\0", 3)) == std::string_view::npos;
}

// The entries of `text` when it is exactly a listing as this system writes
// it: every line a node line that reads back to the same bytes, names in
// strictly ascending order.
std::optional<NodeList> strict_listing(std::string_view text) {
    if (text.empty() || text.back() != '\n') return std::nullopt;
    NodeList nodes;
    std::string again;
    for (size_t at = 0; at < text.size();) {
        Node node;
        const size_t start = at;
        at += parse_node_line(text.substr(at), node);
        if (is_attrs_record(node)) {  // owners and attributes: no entry, but a line of its own
            if (text.substr(start, at - start) != with_attrs_record("", node.id)) return std::nullopt;
            if (!nodes.empty() && !name_less(nodes.back(), node)) return std::nullopt;
            again.append(text.substr(start, at - start));
            nodes.push_back(std::move(node));
            continue;
        }
        if (node.type != kNodeFile && node.type != kNodeDir && node.type != kNodeSymlink)
            return std::nullopt;
        if (!valid_name(node.name.view())) return std::nullopt;
        if (!nodes.empty() && !name_less(nodes.back(), node)) return std::nullopt;
        append_listing_line(again, node);
        if (again.size() != at || text.compare(0, at, again) != 0) return std::nullopt;
        nodes.push_back(std::move(node));
    }
    return nodes;
}

// A cheap first look: does the object begin with a node line?
bool starts_like_a_listing(Repository& repo, const Id& id, std::vector<uint8_t>& buffer) {
    uint64_t length = kNodeLinePrefix;
    repo.read_content(buffer.data(), length, id);
    if (length < kNodeLinePrefix) return false;
    const std::string_view head(reinterpret_cast<const char*>(buffer.data()), length);
    if (head.starts_with(kAttrsRecordStart)) return true;  // the strict reading decides
    Node node;
    parse_node_line(head, node);
    std::string line;
    append_listing_line(line, node);
    return line.compare(0, kNodeLinePrefix, head) == 0;
}

std::optional<NodeList> read_if_listing(Repository& repo, const Id& id,
                                        std::vector<uint8_t>& buffer) {
    if (repo.object_size(id).first > kBlockSize) return std::nullopt;  // an index object
    if (!starts_like_a_listing(repo, id, buffer)) return std::nullopt;
    uint64_t length = kBlockSize;
    repo.read_content(buffer.data(), length, id);  // checks the content against its id
    return strict_listing(std::string_view(reinterpret_cast<const char*>(buffer.data()), length));
}

// A list that does not read ends the rebuild: its backups would be
// recorded a second time.
IdSet roots_in_catalogue(Repository& repo) {
    IdSet roots;
    BackupWalkPolicy policy;
    policy.fields = kFieldRoot;
    const BackupWalk walked = for_each_backup(repo.catalogue(), policy, [&](BackupInfo& info) {
        roots.insert(info.root.id);
        return true;
    });
    if (walked.status != ok) throw Exception(walked.status, STOWBOX_MODULE, __LINE__);
    return roots;
}

BackupInfo rebuilt_record(const Id& root, const Listing& listing, const rtl::U8String& machine) {
    const std::string hex = hex_lower(root.data(), 8);
    BackupInfo info(kFieldAll);
    info.device = machine;
    info.path = rtl::U8String("/rebuilt/" + hex);
    const int64_t when = listing.newest > 0 ? listing.newest * kTicksPerSecond : now_ticks();
    info.time = local_time_text(when);
    info.root.type = kNodeDir;
    info.root.mode = 0700;  // the folder's own mode was lost: private is the safe guess
    info.root.mtime = listing.newest;
    info.root.name = rtl::U8String(hex);
    info.root.id = root;
    info.log = std::string(kRebuiltNote);
    return info;
}

}  // namespace

// A catalogue whose lists do not read is not known to be empty.
bool catalogue_is_empty(Repository& repo) {
    BackupWalkPolicy policy;
    policy.fields = 0;
    const BackupWalk walked =
        for_each_backup(repo.catalogue(), policy, [](BackupInfo&) { return false; });
    if (walked.status != ok) throw Exception(walked.status, STOWBOX_MODULE, __LINE__);
    return !walked.ended_by_visitor;
}

CatalogueRebuild rebuild_catalogue(Repository& repo) {
    CatalogueRebuild out;
    IdList objects;
    STOWBOX_RAISE_FAILED(repo.list_objects(objects), "cannot list the objects of " + repo.locator());
    std::vector<uint8_t> buffer(kBlockSize);
    std::map<Id, Listing> listings;
    IdSet named;
    for (const Id& id : objects) {
        std::optional<NodeList> entries;
        try {
            entries = read_if_listing(repo, id, buffer);
        } catch (const Exception&) {
            ++out.unreadable;
            continue;
        }
        if (!entries) continue;
        Listing& listing = listings[id];
        for (const Node& entry : *entries) {
            named.insert(entry.id);
            listing.newest = std::max(listing.newest, entry.mtime);
        }
    }
    out.listings = listings.size();
    const IdSet known = roots_in_catalogue(repo);
    for (const auto& [id, listing] : listings) {
        if (named.contains(id)) continue;
        if (known.contains(id)) {
            ++out.already_listed;
            continue;
        }
        BackupInfo info = rebuilt_record(id, listing, repo.machine());
        if (repo.add_backup(info) == ok) out.added.push_back(std::move(info));
    }
    std::sort(out.added.begin(), out.added.end(), [](const BackupInfo& a, const BackupInfo& b) {
        return a.time.view() < b.time.view();
    });
    return out;
}

}  // namespace backup
