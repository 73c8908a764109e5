// Repositories by locator or by device, through the process's registry
// (repository_registry.h): the locator schemes and their normalisation, the
// default repository, the signature check of removable volumes, and the pool
// of the default and the peers' repositories.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "rtl/tstring.h"
#include "src/content/repo.h"
#include "src/repository/peer_address.h"
#include "src/repository/repo_folder.h"
#include "src/repository/repo_pool.h"
#include "src/repository/repository_registry.h"

namespace backup {

class LocalRepo;

void set_default_locator(const std::string& locator);
std::string default_locator();
// The default repository's folder; empty when there is none.
std::string default_folder();

// "file:///" + path: resolves "." and "..", collapses "/" runs, drops a
// trailing "/". Names stay as they are (POSIX names are case-sensitive).
// Throws Exception(bad_locator) for a path longer than PATH_MAX.
std::string normalise_file_locator(const std::string& locator);
// "/home/ann/backups" -> "file:///home/ann/backups" (normalised).
std::string file_locator(const std::string& folder);

// Empty locator: the default one. Only FolderUse::create starts a new
// repository in an empty folder.
RepoPtr open_repository(const std::string& locator, bool read_only,
                        FolderUse use = FolderUse::open);
// The same object when the locator names a folder ("file:///"), with what
// only a folder has; Exception(unsupported) for any other kind.
std::shared_ptr<LocalRepo> open_local_repository(const std::string& locator, bool read_only,
                                                 FolderUse use = FolderUse::open);
// The folder behind `repo` when the registry handed it out as one; opens nothing.
std::shared_ptr<LocalRepo> local_repository_of(const Repository& repo);
// The own device: the default repository; another: its peer's repository
// over the LAN, or none when no address is known.
RepoPtr open_device_repository(const rtl::U8String& device);
bool check_signature(const std::string& folder, const rtl::U8String& expected);
RepoPtr make_pool();

// The LAN, mail and S3 layers register how their kinds are opened; without
// one, such a locator raises Exception(unsupported).
void set_net_repo_factory(NetRepoFactory factory);
void set_mail_repo_factory(MailRepoFactory factory);
void set_s3_repo_factory(S3RepoFactory factory);

// The process's peer table (for this installation's machine).
class PeerTable;
PeerTable& peers();

}  // namespace backup
