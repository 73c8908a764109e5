// Opening an SQLite database file, encrypted with the catalogue's page codec
// when a key is given.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

#include "src/catalogue/page_cipher.h"

namespace backup {

struct DatabaseClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseClose>;

// Opens a UTF-8 path read-only, or read/write and created when missing.
// A key that does not fit page 1 fails before SQLite reads or changes
// anything. Throws a bare Status: db_cannot_open when SQLite cannot open the
// file, failed otherwise. Needs a live SqliteLibraryUse.
Database open_database(const std::string& path, const CatalogueKey* key, bool read_only);

}  // namespace backup
