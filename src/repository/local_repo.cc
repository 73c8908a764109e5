#include "src/repository/local_repo.h"

#include "src/platform/report.h"
#include "src/repository/folder_claim.h"

namespace backup {

std::string folder_of_locator(const std::string& locator) {
    if (std::string_view(locator).substr(0, 8) != "file:///") return {};
    std::string folder = "/";
    folder += std::string_view(locator).substr(8);
    return folder;
}

// The folder is held first, the catalogue opened (and a hot journal rolled
// back) before the packs.
LocalRepo::Parts LocalRepo::open_parts(const std::string& locator, bool read_only,
                                       const InstallationKey& key, FolderUse use, Env& env,
                                       OpenFolders& open_folders) {
    auto hold = std::make_shared<const FolderHold>(locator, folder_of_locator(locator), use,
                                                   read_only, env, open_folders);
    Parts parts;
    parts.catalogue = std::make_unique<FolderCatalogue>(hold, derive_cipher(key), read_only, use);
    parts.packs = std::make_unique<PackStore>(hold, read_only, env);
    parts.hold = hold;
    // The raw views are taken while the unique_ptrs are still here, so LocalRepo can reach the
    // concrete types after Repository takes ownership.
    parts.packs_view = parts.packs.get();
    parts.catalogue_view = parts.catalogue.get();
    return parts;
}

LocalRepo::LocalRepo(const std::string& locator, bool read_only, const InstallationKey& key,
                     rtl::U8String machine, FolderUse use, Env& env,
                     OpenFolders& open_folders)
    : LocalRepo(open_parts(locator, read_only, key, use, env, open_folders),
                RepoIdentity{locator, read_only, key, std::move(machine)}) {}

LocalRepo::LocalRepo(Parts parts, const RepoIdentity& identity)
    : Repository(identity, std::move(parts.packs), std::move(parts.catalogue)),
      hold_(std::move(parts.hold)),
      packs_(*parts.packs_view),
      catalogue_(*parts.catalogue_view),
      folder_(folder_of_locator(identity.locator)) {
    // A failed claim is reported but does not fail the open.
    if (const Status s = claim_if_new(*this); s != ok)
        report_bug(STOWBOX_MODULE, __LINE__, s.message().c_str());
}

}  // namespace backup
