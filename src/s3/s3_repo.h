// The S3 kind of repository: a Repository holding an S3Store and an
// S3Catalogue over one S3Session.
#pragma once

#include <memory>
#include <string>

#include "src/content/repo.h"
#include "src/repository/repo_folder.h"
#include "src/s3/s3_options.h"
#include "src/s3/s3_session.h"
#include "src/s3/s3_store.h"

namespace backup {

class S3Repo final : public Repository {
  public:
    // `locator`: "s3:http://HOST:PORT/BUCKET[/PREFIX]"; another shape raises
    // Exception(bad_locator), missing keys Exception(failed). See S3Session
    // for the rest.
    S3Repo(const std::string& locator, bool read_only, const InstallationKey& key,
           rtl::U8String machine, FolderUse use, const std::string& app_data_folder,
           const S3Options& options = s3_options_from_environment());
    ~S3Repo() override;

    S3Store& store() { return *store_; }
    S3Session& session() { return *session_; }

  private:
    S3Repo(std::shared_ptr<S3Session> session, std::unique_ptr<S3Store> store,
           const RepoIdentity& identity);

    std::shared_ptr<S3Session> session_;
    S3Store* store_;
};

}  // namespace backup
