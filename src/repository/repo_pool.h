// A read-only federation of the default repository and the peers' ones, for
// searching and browsing: a façade whose object store reads from the first
// member that has an object and whose catalogue lists every member's
// sources under ids of its own. A member that fails is skipped; writes are
// refused as on any read-only repository.
#pragma once

#include <memory>
#include <vector>

#include "src/content/repo.h"

namespace backup {

class RepoPool final : public Repository {
  public:
    explicit RepoPool(bool include_default, bool include_peers = true);

    size_t member_count() const;

    // The members, and the shared hold on the default one for as long as
    // the pool lives (its tasks then wait, the pool never does).
    struct Members {
        std::vector<RepoPtr> repos;
        Repository::SharedGuard default_hold;
        ~Members();
    };

  private:
    RepoPool(std::shared_ptr<Members> members, const RepoIdentity& identity);

    std::shared_ptr<Members> members_;
};

}  // namespace backup
