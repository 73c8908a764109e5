#include "src/repository/repository.h"

#include <climits>
#include <map>
#include <mutex>
#include <vector>

#include "src/config/installation_identity.h"
#include "src/base/exception.h"
#include "src/repository/local_repo.h"
#include "src/platform/report.h"

#define STOWBOX_MODULE "src\\repository"

namespace backup {
namespace {

const std::wstring kFileScheme = L"file:///";
const std::wstring kImapScheme = L"imaps://";

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<Repo>> entries;
    rtl::WString default_locator;
    NetRepoFactory net_factory;
};

Registry& registry() {
    static Registry r;
    return r;
}

bool has_scheme(const rtl::WString& locator, const std::wstring& scheme) {
    return locator.compare(0, scheme.size(), scheme) == 0;
}

void sweep(Registry& r) {
    for (auto it = r.entries.begin(); it != r.entries.end();)
        it = it->second.expired() ? r.entries.erase(it) : std::next(it);
}

RepoPtr construct(const rtl::WString& locator, bool read_only, FolderUse use) {
    if (has_scheme(locator, kFileScheme)) {
        const InstallationIdentity& me = installation_identity();
        return std::make_shared<LocalRepo>(locator, read_only, me.key, me.machine, use);
    }
    if (has_scheme(locator, kImapScheme))
        STOWBOX_THROW(unsupported, 0);  // the mail repository is not built in yet
    report_bug(STOWBOX_MODULE, __LINE__, "unknown locator scheme");
    STOWBOX_THROW(bad_locator, 0);
}

// Looks up or constructs the object for `key`; the registry mutex is held.
RepoPtr lookup_or_make(Registry& r, const std::string& key, const std::function<RepoPtr()>& make) {
    if (RepoPtr alive = r.entries[key].lock()) return alive;
    RepoPtr made;
    try {
        made = make();
    } catch (...) {
        r.entries.erase(key);
        sweep(r);
        throw;
    }
    if (made)
        r.entries[key] = made;
    else
        r.entries.erase(key);
    sweep(r);
    return made;
}

}  // namespace

void set_default_locator(const rtl::WString& locator) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().default_locator = locator;
}

rtl::WString default_locator() {
    std::lock_guard<std::mutex> lock(registry().mutex);
    return registry().default_locator;
}

rtl::WString default_folder() {
    const rtl::WString locator = default_locator();
    if (!has_scheme(locator, kFileScheme)) return {};
    return rtl::WString(L"/") + locator.substr(kFileScheme.size());
}

rtl::WString normalise_file_locator(const rtl::WString& locator) {
    const std::wstring path = locator.substr(kFileScheme.size());
    std::vector<std::wstring> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(L'/', start);
        if (end == std::wstring::npos) end = path.size();
        const std::wstring part = path.substr(start, end - start);
        if (part == L"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    rtl::WString out = kFileScheme;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? L"/" : L"") + parts[i];
    if (rtl::to_utf8(out.substr(kFileScheme.size() - 1)).size() >= PATH_MAX)
        STOWBOX_THROW(bad_locator, 0);
    return out;
}

rtl::WString file_locator(const std::string& folder) {
    const std::string relative = folder.empty() || folder[0] != '/' ? folder : folder.substr(1);
    return normalise_file_locator(kFileScheme + rtl::from_utf8(relative));
}

void set_net_repo_factory(NetRepoFactory factory) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().net_factory = std::move(factory);
}

PeerTable& peers() {
    return peer_table(installation_identity().machine);
}

RepoPtr open_repository(const rtl::WString& requested, bool read_only, FolderUse use) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    rtl::WString locator = requested.empty() ? r.default_locator : requested;
    if (locator.empty()) {
        report_bug(STOWBOX_MODULE, __LINE__, "no repository locator");
        STOWBOX_THROW(bad_locator, 0);
    }
    if (has_scheme(locator, kFileScheme)) locator = normalise_file_locator(locator);
    return lookup_or_make(r, rtl::to_utf8(locator),
                          [&] { return construct(locator, read_only, use); });
}

RepoPtr open_device_repository(const rtl::U8String& device) {
    if (device == installation_identity().machine) return open_repository(L"", false);
    const PeerAddress address = peers().peer_find(device);
    if (address.is_unspecified()) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.net_factory) return nullptr;
    return lookup_or_make(r, device, [&] { return r.net_factory(address); });
}

bool check_signature(const std::string& folder, const rtl::U8String& expected) {
    try {
        const RepoPtr repo = open_repository(file_locator(folder), true);
        auto* local = dynamic_cast<LocalRepo*>(repo.get());
        if (local == nullptr) return false;
        const rtl::U8String signature = local->get_setting(rtl::U8String("signature"));
        return !signature.empty() && signature == expected;
    } catch (...) {
        return false;  // no repository there, or not ours
    }
}

RepoPtr make_pool() {
    return std::make_shared<RepoPool>(true);
}

// ---- the pool --------------------------------------------------------------------------------

RepoPool::RepoPool(bool include_default, bool include_peers)
    : RepoEx(L"pool://", true, installation_identity().key, installation_identity().machine) {
    if (include_default) {
        try {
            RepoPtr own = open_repository(L"", false);
            if (auto* ex = dynamic_cast<RepoEx*>(own.get())) default_hold = ex->lock_shared();
            members.push_back(std::move(own));
        } catch (...) {
            // no usable default repository: the pool serves the peers alone
        }
    }
    if (!include_peers) return;
    for (const rtl::U8String& device : peers().peer_list()) {
        try {
            if (RepoPtr peer = open_device_repository(device)) members.push_back(std::move(peer));
        } catch (...) {
            // an unreachable peer is left out
        }
    }
}

RepoPool::~RepoPool() {
    if (default_hold.owns_lock()) default_hold.unlock();
    members.clear();
}

bool RepoPool::search_path(const rtl::U8String& device, const rtl::U8String& path,
                           const BackupVisitor& visit) {
    for (const RepoPtr& m : members) {
        try {
            if (!m->search_path(device, path, visit)) return false;
        } catch (...) {
        }
    }
    return true;
}

bool RepoPool::for_each_backup(const rtl::U8String& device, const BackupVisitor& visit) {
    for (const RepoPtr& m : members) {
        try {
            if (!m->for_each_backup(device, visit)) return false;
        } catch (...) {
        }
    }
    return true;
}

Status RepoPool::list_devices(DeviceList& devices) {
    Status first = ok;
    for (const RepoPtr& m : members) {
        try {
            const Status s = m->list_devices(devices);
            if (first == ok) first = s;
        } catch (...) {
        }
    }
    return first;
}

void RepoPool::read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id, void**) {
    for (const RepoPtr& m : members) {
        uint64_t n = capacity;
        try {
            m->read_raw(buffer, n, id, nullptr);
            capacity = n;
            return;
        } catch (...) {
        }
    }
}

Status RepoPool::list_own_backups(int reserved, IdList& backups) {
    for (const RepoPtr& m : members) {
        try {
            m->list_own_backups(reserved, backups);
        } catch (...) {
        }
    }
    return ok;
}

Status RepoPool::get_backup(const Id& backup, BackupInfo& info) {
    Status last = failed;
    for (const RepoPtr& m : members) {
        try {
            last = m->get_backup(backup, info);
            if (last == ok) return ok;
        } catch (...) {
        }
    }
    return last;
}

}  // namespace backup
