// The process-wide count of open catalogues: the first open initialises the
// SQLite library, the last close shuts it down.
#pragma once

namespace backup {

class SqliteLibraryUse {
  public:
    SqliteLibraryUse();
    ~SqliteLibraryUse();
    SqliteLibraryUse(const SqliteLibraryUse&) = delete;
    SqliteLibraryUse& operator=(const SqliteLibraryUse&) = delete;
};

}  // namespace backup
