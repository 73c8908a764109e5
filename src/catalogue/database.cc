#include "src/catalogue/database.h"

#include "src/base/exception.h"
#include "src/catalogue/codec_vfs.h"
#include "src/catalogue/key_check.h"

namespace backup {
namespace {

// Secure delete so freed pages keep no old rows; no memory mapping (the map
// would hold ciphertext); temporary tables and statement journals in memory,
// where the codec VFS would refuse a plaintext file anyway. The codec VFS
// flushes the folder after the journal is deleted (see its x_delete).
constexpr const char* kConnectionSettings =
    "PRAGMA secure_delete = ON; PRAGMA mmap_size = 0; PRAGMA temp_store = MEMORY;";

[[noreturn]] void refuse(const std::string& path, int rc) {
    const StatusCode code = (rc & 0xff) == SQLITE_CANTOPEN ? db_cannot_open : failed;
    STOWBOX_THROW_MSG(code, 0, "cannot open the catalogue " + path + ": " + sqlite3_errstr(rc));
}

void configure(sqlite3* db, const std::string& path) {
    // The settings statement writes double-quoted strings; some builds
    // switch those off.
    if (sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 1, static_cast<int*>(nullptr)) !=
            SQLITE_OK ||
        sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 1, static_cast<int*>(nullptr)) !=
            SQLITE_OK) {
        refuse(path, SQLITE_ERROR);
    }
    const int rc = sqlite3_exec(db, kConnectionSettings, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) refuse(path, rc);
}

}  // namespace

Database open_database(const std::string& path, const CatalogueKey* key, bool read_only) {
    std::shared_ptr<const PageCipher> cipher;
    if (key != nullptr) {
        cipher = std::make_shared<PageCipher>(*key);
        if (check_key(path, *cipher) == KeyFit::mismatch)
            STOWBOX_THROW_MSG(failed, 0, "the catalogue " + path + " does not open with this key");
        codec_vfs::ensure_registered();
    }
    // A link planted in place of the catalogue is never opened.
    const int flags =
        SQLITE_OPEN_NOFOLLOW |
        (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3* raw = nullptr;
    int rc;
    {
        codec_vfs::CipherForNextOpen pending(std::move(cipher));
        rc = sqlite3_open_v2(path.c_str(), &raw, flags, key ? codec_vfs::kName : nullptr);
    }
    Database db(raw);
    if (rc != SQLITE_OK) refuse(path, rc);
    configure(db.get(), path);
    return db;
}

}  // namespace backup
