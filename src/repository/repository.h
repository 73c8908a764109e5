// Repositories by locator or by device: the locator schemes and their
// normalisation, the process-wide registry that hands out one object per
// locator while anyone holds it, the default repository, the signature check
// of removable volumes, and the pool of the default and the peers' repositories.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "rtl/tstring.h"
#include "src/content/repo.h"
#include "src/content/repo_ex.h"
#include "src/repository/peer_table.h"
#include "src/repository/repo_folder.h"

namespace backup {

using RepoPtr = std::shared_ptr<Repo>;

void set_default_locator(const rtl::WString& locator);
rtl::WString default_locator();
// The default repository's folder; empty when there is none.
rtl::WString default_folder();

// "file:///" + path: resolves "." and "..", collapses "/" runs, drops a
// trailing "/". Names stay as they are (POSIX names are case-sensitive).
// Throws Exception(bad_locator) for a path longer than PATH_MAX.
rtl::WString normalise_file_locator(const rtl::WString& locator);
// "/home/ann/backups" -> "file:///home/ann/backups" (normalised).
rtl::WString file_locator(const std::string& folder);

// Empty locator: the default one. Only FolderUse::create starts a new
// repository in an empty folder.
RepoPtr open_repository(const rtl::WString& locator, bool read_only,
                        FolderUse use = FolderUse::open);
// The own device: the default repository; another: its peer's repository
// over the LAN, or none when no address is known.
RepoPtr open_device_repository(const rtl::U8String& device);
bool check_signature(const std::string& folder, const rtl::U8String& expected);
RepoPtr make_pool();

// The LAN layer registers how a peer's repository is reached.
using NetRepoFactory = std::function<RepoPtr(const PeerAddress& address)>;
void set_net_repo_factory(NetRepoFactory factory);

// The process's peer table (for this installation's machine).
PeerTable& peers();

// Read-only federation of the default repository and the peers' ones, for
// searching and browsing. A member that fails is skipped.
class RepoPool : public RepoEx {
  public:
    explicit RepoPool(bool include_default, bool include_peers = true);
    ~RepoPool() override;

    bool search_path(const rtl::U8String& device, const rtl::U8String& path,
                     const BackupVisitor& visit) override;
    bool for_each_backup(const rtl::U8String& device, const BackupVisitor& visit) override;
    Status list_devices(DeviceList& devices) override;
    void read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id,
                  void** hint = nullptr) override;
    Status list_own_backups(int reserved, IdList& backups) override;
    Status get_backup(const Id& backup, BackupInfo& info) override;

    size_t member_count() const { return members.size(); }

  private:
    std::vector<RepoPtr> members;
    RepoEx::SharedGuard default_hold;
};

}  // namespace backup
