/*
 * Keeps one weak entry per key in entries_, so an object is shared while someone holds it and
 * rebuilt once all holders let go. Every open locks mutex_ and keeps it through lookup and
 * construction, so factories and LocalRepo construction run under it. Folder locators are
 * normalised first so that spellings of one folder share an entry, and peers opened by device use
 * the device name as their key in the same map. The kind of repository is chosen by scheme prefix.
 */
#include "src/repository/repository_registry.h"

#include <utility>

#include "src/base/exception.h"
#include "src/config/installation_identity.h"
#include "src/platform/report.h"
#include "src/repository/local_repo.h"
#include "src/repository/net_locator.h"
#include "src/repository/repository.h"

namespace backup {
namespace {

const std::string kFileScheme = "file:///";
const std::string kImapScheme = "imaps://";
const std::string kS3Scheme = "s3:";

bool has_scheme(const std::string& locator, const std::string& scheme) {
    return locator.compare(0, scheme.size(), scheme) == 0;
}

}  // namespace

void RepositoryRegistry::sweep() {
    // Drops entries whose object is gone; run after each lookup that builds something.
    for (auto it = entries_.begin(); it != entries_.end();)
        it = it->second.repo.expired() ? entries_.erase(it) : std::next(it);
}

RepositoryRegistry::Made RepositoryRegistry::construct_net(const std::string& locator) {
    const auto peer = parse_net_locator(locator);
    if (!peer) STOWBOX_THROW_MSG(bad_locator, 0, "not a peer's locator: " + locator);
    if (!net_factory_)  // no LAN layer in this process
        STOWBOX_THROW_MSG(unsupported, 0, "no LAN layer to open " + locator);
    // No LocalRepo here, so open_local refuses a peer's locator.
    return Made{net_factory_(peer->address, peer->port), nullptr};
}

RepositoryRegistry::Made RepositoryRegistry::construct(const std::string& locator, bool read_only,
                                                       FolderUse use) {
    // Tested first, before the file, mail and S3 prefixes.
    if (is_net_locator(locator)) return construct_net(locator);
    if (has_scheme(locator, kFileScheme)) {
        // With no identity of its own, the installation identity is read at each open.
        const InstallationIdentity& me = identity_ ? *identity_ : installation_identity();
        auto local = std::make_shared<LocalRepo>(locator, read_only, me.key, me.machine, use, env_,
                                                 open_folders_);
        // Both halves point at one object, which is how open_local and local_of get the folder
        // type.
        return Made{local, local};
    }
    if (has_scheme(locator, kImapScheme)) {
        if (!mail_factory_) STOWBOX_THROW(unsupported, 0);
        return Made{mail_factory_(locator, read_only), nullptr};
    }
    if (has_scheme(locator, kS3Scheme)) {
        if (!s3_factory_) STOWBOX_THROW(unsupported, 0);
        return Made{s3_factory_(locator, read_only, use), nullptr};
    }
    report_bug(STOWBOX_MODULE, __LINE__, "unknown locator scheme");
    STOWBOX_THROW(bad_locator, 0);
}

RepositoryRegistry::Made RepositoryRegistry::lookup_or_make(const std::string& key,
                                                            const std::function<Made()>& make) {
    // operator[] creates an empty entry for a new key; the paths below either fill it or erase it,
    // so a failed or null construction leaves no entry behind.
    if (RepoPtr alive = entries_[key].repo.lock()) return Made{alive, entries_[key].local.lock()};
    Made made;
    try {
        made = make();
    } catch (...) {
        entries_.erase(key);
        // Runs even on failure, then rethrows the original exception.
        sweep();
        throw;
    }
    if (made.repo)
        entries_[key] = Entry{made.repo, made.local};
    else
        entries_.erase(key);
    sweep();
    return made;
}

void RepositoryRegistry::set_default_locator(const std::string& locator) {
    std::lock_guard<std::mutex> lock(mutex_);
    default_locator_ = locator;
}

std::string RepositoryRegistry::default_locator() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return default_locator_;
}

void RepositoryRegistry::set_net_factory(NetRepoFactory factory) {
    std::lock_guard<std::mutex> lock(mutex_);
    net_factory_ = std::move(factory);
}

void RepositoryRegistry::set_mail_factory(MailRepoFactory factory) {
    std::lock_guard<std::mutex> lock(mutex_);
    mail_factory_ = std::move(factory);
}

void RepositoryRegistry::set_s3_factory(S3RepoFactory factory) {
    std::lock_guard<std::mutex> lock(mutex_);
    s3_factory_ = std::move(factory);
}

RepositoryRegistry::Made RepositoryRegistry::open_made(const std::string& requested,
                                                       bool read_only, FolderUse use) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The default locator is read under the same lock as the open, so a concurrent change cannot
    // land between check and use.
    std::string locator = requested.empty() ? default_locator_ : requested;
    if (locator.empty()) {
        report_bug(STOWBOX_MODULE, __LINE__, "no repository locator");
        STOWBOX_THROW_MSG(bad_locator, 0, "no repository is set up");
    }
    // Only file locators are normalised; other schemes are keyed as given.
    if (has_scheme(locator, kFileScheme)) locator = normalise_file_locator(locator);
    return lookup_or_make(locator, [&] { return construct(locator, read_only, use); });
}

RepoPtr RepositoryRegistry::open(const std::string& locator, bool read_only, FolderUse use) {
    return open_made(locator, read_only, use).repo;
}

std::shared_ptr<LocalRepo> RepositoryRegistry::open_local(const std::string& locator,
                                                          bool read_only, FolderUse use) {
    Made made = open_made(locator, read_only, use);
    if (!made.local)
        STOWBOX_THROW_MSG(unsupported, 0, "the repository " + locator + " is no folder");
    return made.local;
}

std::shared_ptr<LocalRepo> RepositoryRegistry::local_of(const Repository& repo) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries_.find(repo.locator());
    // The entry must still hold this very object; a different repository that reports the same
    // locator gets null.
    if (it == entries_.end() || it->second.repo.lock().get() != &repo) return nullptr;
    return it->second.local.lock();
}

RepoPtr RepositoryRegistry::open_peer(const rtl::U8String& device, const PeerAddress& address,
                                      uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a LAN layer this returns null instead of throwing, unlike construct_net.
    if (!net_factory_) return nullptr;
    return lookup_or_make(device, [&] { return Made{net_factory_(address, port), nullptr}; })
        .repo;
}

RepositoryRegistry& process_registry() {
    // Built on first use with Env::posix() and no identity, so its folders open as the
    // installation identity.
    static RepositoryRegistry registry;
    return registry;
}

}  // namespace backup
