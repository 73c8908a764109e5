#include "src/catalogue/codec_vfs.h"

#include <sqlite3.h>

#include <cstdlib>
#include <new>
#include <variant>

#include "src/catalogue/codec_files.h"

namespace backup::codec_vfs {
namespace {

thread_local const std::shared_ptr<const PageCipher>* t_next_cipher = nullptr;

using CodecFile = std::variant<MainDbFile, JournalFile>;

// What SQLite allocates per file (szOsFile bytes): our slot, then the real
// file of the default VFS.
struct Slot {
    sqlite3_file base;  // first: SQLite sees this
    CodecFile* codec;
};

sqlite3_file* real_file(sqlite3_file* file) {
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(Slot));
}

CodecFile& codec_of(sqlite3_file* file) {
    return *reinterpret_cast<Slot*>(file)->codec;
}

sqlite3_vfs* base_vfs(sqlite3_vfs* vfs) {
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

// Methods of both kinds of file.

int x_close(sqlite3_file* file) {
    sqlite3_file* real = real_file(file);
    const int rc = real->pMethods->xClose(real);
    delete reinterpret_cast<Slot*>(file)->codec;  // drops the cipher; its destructor wipes the key
    reinterpret_cast<Slot*>(file)->codec = nullptr;
    return rc;
}

int x_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
    try {
        return std::visit(
            [&](auto& f) { return f.read(static_cast<uint8_t*>(out), amount, offset); },
            codec_of(file));
    } catch (const std::bad_alloc&) {
        return SQLITE_IOERR_NOMEM;
    }
}

int x_write(sqlite3_file* file, const void* in, int amount, sqlite3_int64 offset) {
    try {
        return std::visit(
            [&](auto& f) { return f.write(static_cast<const uint8_t*>(in), amount, offset); },
            codec_of(file));
    } catch (const std::bad_alloc&) {
        return SQLITE_IOERR_NOMEM;
    }
}

int x_truncate(sqlite3_file* file, sqlite3_int64 size) {
    if (auto* main = std::get_if<MainDbFile>(&codec_of(file))) return main->truncate(size);
    sqlite3_file* real = real_file(file);
    return real->pMethods->xTruncate(real, size);
}

int x_sync(sqlite3_file* file, int flags) {
    sqlite3_file* real = real_file(file);
    return real->pMethods->xSync(real, flags);
}

int x_file_size(sqlite3_file* file, sqlite3_int64* size) {
    sqlite3_file* real = real_file(file);
    return real->pMethods->xFileSize(real, size);
}

int x_lock(sqlite3_file* file, int level) {
    sqlite3_file* real = real_file(file);
    return real->pMethods->xLock(real, level);
}

int x_unlock(sqlite3_file* file, int level) {
    sqlite3_file* real = real_file(file);
    return real->pMethods->xUnlock(real, level);
}

int x_check_reserved_lock(sqlite3_file* file, int* out) {
    sqlite3_file* real = real_file(file);
    return real->pMethods->xCheckReservedLock(real, out);
}

int x_file_control(sqlite3_file* file, int op, void* arg) {
    sqlite3_file* real = real_file(file);
    return real->pMethods->xFileControl(real, op, arg);
}

int x_sector_size(sqlite3_file* file) {
    sqlite3_file* real = real_file(file);
    return real->pMethods->xSectorSize(real);
}

int x_device_characteristics(sqlite3_file* file) {
    sqlite3_file* real = real_file(file);
    return real->pMethods->xDeviceCharacteristics(real);
}

// Version 1: no shared memory (so no WAL) and no memory mapping, which would
// hand SQLite the encrypted bytes.
const sqlite3_io_methods kMethods = {
    1,
    x_close,
    x_read,
    x_write,
    x_truncate,
    x_sync,
    x_file_size,
    x_lock,
    x_unlock,
    x_check_reserved_lock,
    x_file_control,
    x_sector_size,
    x_device_characteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The cipher of the database whose journal SQLite opens under `name`.
std::shared_ptr<const PageCipher> journal_cipher(const char* name) {
    sqlite3_file* db = sqlite3_database_file_object(name);
    if (db == nullptr || db->pMethods != &kMethods) return nullptr;
    if (auto* main = std::get_if<MainDbFile>(&codec_of(db))) return main->cipher();
    return nullptr;
}

std::shared_ptr<const PageCipher> cipher_for(const char* name, int flags) {
    if (flags & SQLITE_OPEN_MAIN_DB) return t_next_cipher ? *t_next_cipher : nullptr;
    if (flags & SQLITE_OPEN_MAIN_JOURNAL) return journal_cipher(name);
    return nullptr;
}

int x_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    auto* slot = reinterpret_cast<Slot*>(file);
    slot->base.pMethods = nullptr;
    slot->codec = nullptr;
    // Without its key no file opens: a keyless or temporary file would be plaintext.
    std::shared_ptr<const PageCipher> cipher = cipher_for(name, flags);
    if (!cipher) return SQLITE_CANTOPEN;

    sqlite3_file* real = real_file(file);
    sqlite3_vfs* base = base_vfs(vfs);
    const int rc = base->xOpen(base, name, real, flags, out_flags);
    if (rc != SQLITE_OK) {
        if (real->pMethods != nullptr) real->pMethods->xClose(real);
        return rc;
    }
    try {
        slot->codec = (flags & SQLITE_OPEN_MAIN_DB)
                          ? new CodecFile(std::in_place_type<MainDbFile>, real, std::move(cipher))
                          : new CodecFile(std::in_place_type<JournalFile>, real, std::move(cipher));
    } catch (const std::bad_alloc&) {
        real->pMethods->xClose(real);
        return SQLITE_NOMEM;
    }
    slot->base.pMethods = &kMethods;
    return SQLITE_OK;
}

// Every deletion flushes its folder, whatever the synchronous setting asks:
// a rollback journal whose unlink is not durable comes back after a power
// cut and rolls a reported commit back. (Setting synchronous EXTRA instead
// would read the schema at open, so a damaged catalogue could no longer be
// opened to be named and checked.)
int x_delete(sqlite3_vfs* vfs, const char* name, int /*sync_dir*/) {
    return base_vfs(vfs)->xDelete(base_vfs(vfs), name, 1);
}

// The rest is the default VFS's.

int x_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    return base_vfs(vfs)->xAccess(base_vfs(vfs), name, flags, out);
}

int x_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    return base_vfs(vfs)->xFullPathname(base_vfs(vfs), name, size, out);
}

void* x_dl_open(sqlite3_vfs* vfs, const char* name) {
    return base_vfs(vfs)->xDlOpen(base_vfs(vfs), name);
}

void x_dl_error(sqlite3_vfs* vfs, int size, char* out) {
    base_vfs(vfs)->xDlError(base_vfs(vfs), size, out);
}

void (*x_dl_sym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    return base_vfs(vfs)->xDlSym(base_vfs(vfs), handle, symbol);
}

void x_dl_close(sqlite3_vfs* vfs, void* handle) {
    base_vfs(vfs)->xDlClose(base_vfs(vfs), handle);
}

int x_randomness(sqlite3_vfs* vfs, int size, char* out) {
    return base_vfs(vfs)->xRandomness(base_vfs(vfs), size, out);
}

int x_sleep(sqlite3_vfs* vfs, int microseconds) {
    return base_vfs(vfs)->xSleep(base_vfs(vfs), microseconds);
}

int x_current_time(sqlite3_vfs* vfs, double* out) {
    return base_vfs(vfs)->xCurrentTime(base_vfs(vfs), out);
}

int x_get_last_error(sqlite3_vfs* vfs, int size, char* out) {
    sqlite3_vfs* base = base_vfs(vfs);
    return base->xGetLastError ? base->xGetLastError(base, size, out) : 0;
}

int x_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    return base_vfs(vfs)->xCurrentTimeInt64(base_vfs(vfs), out);
}

sqlite3_vfs make_vfs(sqlite3_vfs* base) {
    sqlite3_vfs vfs{};
    vfs.iVersion = 2;  // the system-call hooks of version 3 belong to the default VFS alone
    vfs.szOsFile = static_cast<int>(sizeof(Slot)) + base->szOsFile;
    vfs.mxPathname = base->mxPathname;
    vfs.zName = kName;
    vfs.pAppData = base;
    vfs.xOpen = x_open;
    vfs.xDelete = x_delete;
    vfs.xAccess = x_access;
    vfs.xFullPathname = x_full_pathname;
    vfs.xDlOpen = x_dl_open;
    vfs.xDlError = x_dl_error;
    vfs.xDlSym = x_dl_sym;
    vfs.xDlClose = x_dl_close;
    vfs.xRandomness = x_randomness;
    vfs.xSleep = x_sleep;
    vfs.xCurrentTime = x_current_time;
    vfs.xGetLastError = x_get_last_error;
    vfs.xCurrentTimeInt64 = x_current_time_int64;
    return vfs;
}

}  // namespace

void ensure_registered() {
    static sqlite3_vfs vfs = [] {
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        if (base == nullptr || base->iVersion < 2) std::abort();  // SQLite without its unix VFS
        return make_vfs(base);
    }();
    if (sqlite3_vfs_find(kName) != &vfs) sqlite3_vfs_register(&vfs, 0);
}

CipherForNextOpen::CipherForNextOpen(std::shared_ptr<const PageCipher> cipher)
    : cipher_(std::move(cipher)), outer_(t_next_cipher) {
    t_next_cipher = &cipher_;
}

CipherForNextOpen::~CipherForNextOpen() {
    t_next_cipher = outer_;
}

}  // namespace backup::codec_vfs
