// The registry of open repositories: one object per locator (or peer
// device) while anyone holds it, the default locator, and the factories the
// LAN, mail and bucket layers register for their kinds, and the folders it
// has open. An object owned by a front's context (the agent, a CLI run) or a
// test, with the Env its folders are reached through (and so that Env's lock
// policy) and the identity it opens them as; the free functions of repository.h use the process's
// (process_registry) until their callers are handed one.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "rtl/tstring.h"
#include "src/config/installation_identity.h"
#include "src/content/repo.h"
#include "src/platform/env.h"
#include "src/repository/folder_hold.h"
#include "src/repository/peer_address.h"
#include "src/repository/repo_folder.h"

namespace backup {

class LocalRepo;

// How a peer's repository is reached: by device (the peer table's address,
// this installation's LAN port) or by a "net://" locator.
using NetRepoFactory = std::function<RepoPtr(const PeerAddress& address, uint16_t port)>;
// How an "imaps://" locator is opened.
using MailRepoFactory = std::function<RepoPtr(const std::string& locator, bool read_only)>;
// How an "s3:" locator is opened (only FolderUse::create makes a new
// repository in the bucket).
using S3RepoFactory =
    std::function<RepoPtr(const std::string& locator, bool read_only, FolderUse use)>;

class RepositoryRegistry {
  public:
    // Folders are opened as `identity` (its key and machine), or, without
    // one, as the process's installation identity at the time of the open.
    explicit RepositoryRegistry(Env& env = Env::posix(),
                                std::optional<InstallationIdentity> identity = std::nullopt)
        : env_(env), identity_(std::move(identity)) {}
    RepositoryRegistry(const RepositoryRegistry&) = delete;
    RepositoryRegistry& operator=(const RepositoryRegistry&) = delete;

    void set_default_locator(const std::string& locator);
    std::string default_locator() const;

    // Empty locator: the default one. Only FolderUse::create starts a new
    // repository in an empty folder.
    RepoPtr open(const std::string& locator, bool read_only, FolderUse use = FolderUse::open);
    // The same object when the locator names a folder, with what only a
    // folder has; Exception(unsupported) naming the locator for any other kind.
    std::shared_ptr<LocalRepo> open_local(const std::string& locator, bool read_only,
                                          FolderUse use = FolderUse::open);
    // The folder behind `repo` when this registry handed it out as one; opens nothing.
    std::shared_ptr<LocalRepo> local_of(const Repository& repo);
    // The peer repository of `device` at `address`, or null without a LAN layer.
    RepoPtr open_peer(const rtl::U8String& device, const PeerAddress& address, uint16_t port);

    void set_net_factory(NetRepoFactory factory);
    void set_mail_factory(MailRepoFactory factory);
    void set_s3_factory(S3RepoFactory factory);

  private:
    // A folder's entry also keeps its LocalRepo type, so callers that need a
    // folder get it without a cast.
    struct Entry {
        std::weak_ptr<Repository> repo;
        std::weak_ptr<LocalRepo> local;
    };
    struct Made {
        RepoPtr repo;
        std::shared_ptr<LocalRepo> local;
    };

    Made open_made(const std::string& requested, bool read_only, FolderUse use);
    Made construct(const std::string& locator, bool read_only, FolderUse use);  // mutex_ held
    Made construct_net(const std::string& locator);                             // mutex_ held
    // Looks up or constructs the object for `key`; mutex_ held.
    Made lookup_or_make(const std::string& key, const std::function<Made()>& make);
    void sweep();  // mutex_ held

    Env& env_;
    const std::optional<InstallationIdentity> identity_;
    OpenFolders open_folders_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::string default_locator_;
    NetRepoFactory net_factory_;
    MailRepoFactory mail_factory_;
    S3RepoFactory s3_factory_;
};

// The process's registry: what the free functions of repository.h use.
RepositoryRegistry& process_registry();

}  // namespace backup
