/*
 * Counts live SqliteLibraryUse objects under one mutex: the first construction initialises SQLite,
 * the last destruction shuts it down.
 */
#include "src/catalogue/sqlite_library.h"

#include <sqlite3.h>

#include <mutex>

#include "src/platform/report.h"

namespace backup {
namespace {

std::mutex& library_mutex() {
    static std::mutex mutex;
    return mutex;
}

int open_count = 0;  // guarded by library_mutex()

}  // namespace

SqliteLibraryUse::SqliteLibraryUse() {
    std::lock_guard lock(library_mutex());
    // A failed initialise is only reported; the count still rises, so the matching destructor
    // keeps the balance.
    if (open_count++ == 0 && sqlite3_initialize() != SQLITE_OK) {
        report_bug(__FILE__, __LINE__, "sqlite3_initialize failed");
    }
}

SqliteLibraryUse::~SqliteLibraryUse() {
    std::lock_guard lock(library_mutex());
    if (--open_count == 0) sqlite3_shutdown();
}

}  // namespace backup
