/*
 * Installs the factory used for s3: locators; each call opens an S3Repo with this installation's
 * key and machine, the application data folder and the default options from the environment.
 */
#include "src/s3/s3_registration.h"

#include "src/config/installation_identity.h"
#include "src/platform/vos_posix.h"
#include "src/repository/repository.h"
#include "src/s3/s3_repo.h"

namespace backup {

void register_s3_repository() {
    set_s3_repo_factory([](const std::string& locator, bool read_only, FolderUse use) -> RepoPtr {
        const InstallationIdentity& me = installation_identity();
        return std::make_shared<S3Repo>(locator, read_only, me.key, me.machine, use,
                                        vos::app_data_folder_native());
    });
}

}  // namespace backup
