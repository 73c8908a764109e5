// A peer's repository seen through a content check: every whole envelope
// read from it is opened with our key before it is handed on, and a leaf or
// listing must hash to its id. A peer whose copy was damaged (a flipped byte
// in its pack) then fails the read instead of passing bad bytes into our
// repository. Reads of the header alone (stored-length comparisons) pass
// unchecked; the catalogue is the peer's own.
#pragma once

#include "src/content/repo.h"
#include "src/crypto/repo_cipher.h"

namespace backup {

// A read-only repository over `peer` that opens its objects under the
// installation key `key` (the organisation's, from which every repository's
// keys derive).
RepoPtr checked_source(RepoPtr peer, const InstallationKey& key);

}  // namespace backup
