#include "src/repository/repository.h"

#include <climits>
#include <map>
#include <mutex>
#include <vector>

#include "src/base/exception.h"
#include "src/config/installation_identity.h"
#include "src/config/lan_port.h"
#include "src/platform/report.h"
#include "src/repository/local_repo.h"
#include "src/repository/net_locator.h"

namespace backup {
namespace {

const std::string kFileScheme = "file:///";
const std::string kImapScheme = "imaps://";
const std::string kS3Scheme = "s3:";

// A folder's entry also keeps its LocalRepo type, so callers that need a
// folder get it without a cast.
struct Entry {
    std::weak_ptr<Repository> repo;
    std::weak_ptr<LocalRepo> local;
    bool expired() const { return repo.expired(); }
};

struct Made {
    RepoPtr repo;
    std::shared_ptr<LocalRepo> local;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, Entry> entries;
    std::string default_locator;
    NetRepoFactory net_factory;
    MailRepoFactory mail_factory;
    S3RepoFactory s3_factory;
};

Registry& registry() {
    static Registry r;
    return r;
}

bool has_scheme(const std::string& locator, const std::string& scheme) {
    return locator.compare(0, scheme.size(), scheme) == 0;
}

void sweep(Registry& r) {
    for (auto it = r.entries.begin(); it != r.entries.end();)
        it = it->second.expired() ? r.entries.erase(it) : std::next(it);
}

Made construct_net(const Registry& r, const std::string& locator) {
    const auto peer = parse_net_locator(locator);
    if (!peer) STOWBOX_THROW(bad_locator, 0);
    if (!r.net_factory) STOWBOX_THROW(unsupported, 0);  // no LAN layer in this process
    return Made{r.net_factory(peer->address, peer->port), nullptr};
}

Made construct(const Registry& r, const std::string& locator, bool read_only, FolderUse use) {
    if (is_net_locator(locator)) return construct_net(r, locator);
    if (has_scheme(locator, kFileScheme)) {
        const InstallationIdentity& me = installation_identity();
        auto local = std::make_shared<LocalRepo>(locator, read_only, me.key, me.machine, use);
        return Made{local, local};
    }
    if (has_scheme(locator, kImapScheme)) {
        if (!r.mail_factory) STOWBOX_THROW(unsupported, 0);
        return Made{r.mail_factory(locator, read_only), nullptr};
    }
    if (has_scheme(locator, kS3Scheme)) {
        if (!r.s3_factory) STOWBOX_THROW(unsupported, 0);
        return Made{r.s3_factory(locator, read_only, use), nullptr};
    }
    report_bug(STOWBOX_MODULE, __LINE__, "unknown locator scheme");
    STOWBOX_THROW(bad_locator, 0);
}

// Looks up or constructs the object for `key`; the registry mutex is held.
Made lookup_or_make(Registry& r, const std::string& key, const std::function<Made()>& make) {
    if (RepoPtr alive = r.entries[key].repo.lock()) return Made{alive, r.entries[key].local.lock()};
    Made made;
    try {
        made = make();
    } catch (...) {
        r.entries.erase(key);
        sweep(r);
        throw;
    }
    if (made.repo)
        r.entries[key] = Entry{made.repo, made.local};
    else
        r.entries.erase(key);
    sweep(r);
    return made;
}

}  // namespace

void set_default_locator(const std::string& locator) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().default_locator = locator;
}

std::string default_locator() {
    std::lock_guard<std::mutex> lock(registry().mutex);
    return registry().default_locator;
}

std::string default_folder() {
    return folder_of_locator(default_locator());
}

std::string normalise_file_locator(const std::string& locator) {
    const std::string path = locator.substr(kFileScheme.size());
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out = kFileScheme;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    if (out.substr(kFileScheme.size() - 1).size() >= PATH_MAX) STOWBOX_THROW(bad_locator, 0);
    return out;
}

std::string file_locator(const std::string& folder) {
    const std::string relative = folder.empty() || folder[0] != '/' ? folder : folder.substr(1);
    return normalise_file_locator(kFileScheme + relative);
}

void set_net_repo_factory(NetRepoFactory factory) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().net_factory = std::move(factory);
}

void set_mail_repo_factory(MailRepoFactory factory) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().mail_factory = std::move(factory);
}

void set_s3_repo_factory(S3RepoFactory factory) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().s3_factory = std::move(factory);
}

PeerTable& peers() {
    return peer_table(installation_identity().machine);
}

static Made open_made(const std::string& requested, bool read_only, FolderUse use) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::string locator = requested.empty() ? r.default_locator : requested;
    if (locator.empty()) {
        report_bug(STOWBOX_MODULE, __LINE__, "no repository locator");
        STOWBOX_THROW_MSG(bad_locator, 0, "no repository is set up");
    }
    if (has_scheme(locator, kFileScheme)) locator = normalise_file_locator(locator);
    return lookup_or_make(r, locator, [&] { return construct(r, locator, read_only, use); });
}

RepoPtr open_repository(const std::string& locator, bool read_only, FolderUse use) {
    return open_made(locator, read_only, use).repo;
}

std::shared_ptr<LocalRepo> open_local_repository(const std::string& locator, bool read_only,
                                                 FolderUse use) {
    Made made = open_made(locator, read_only, use);
    if (!made.local)
        STOWBOX_THROW_MSG(unsupported, 0, "the repository " + locator + " is no folder");
    return made.local;
}

std::shared_ptr<LocalRepo> local_repository_of(const Repository& repo) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.entries.find(repo.locator());
    if (it == r.entries.end() || it->second.repo.lock().get() != &repo) return nullptr;
    return it->second.local.lock();
}

RepoPtr open_device_repository(const rtl::U8String& device) {
    if (device == installation_identity().machine) return open_repository("", false);
    const PeerAddress address = peers().peer_find(device);
    if (address.is_unspecified()) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.net_factory) return nullptr;
    return lookup_or_make(r, device,
                          [&] {
                              return Made{r.net_factory(address, lan_port()), nullptr};
                          })
        .repo;
}

bool check_signature(const std::string& folder, const rtl::U8String& expected) {
    try {
        const auto local = open_local_repository(file_locator(folder), true);
        const rtl::U8String signature = local->get_setting(rtl::U8String("signature"));
        return !signature.empty() && signature == expected;
    } catch (...) {
        return false;  // no repository there, or not ours
    }
}

RepoPtr make_pool() {
    return std::make_shared<RepoPool>(true);
}

}  // namespace backup
