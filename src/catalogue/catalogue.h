// The backup catalogue: which sources (tasks) each machine has and which
// backups each source has, in the encrypted SQLite file "backup.db".
// One thread at a time per object; the owner serialises the calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/tstring.h"
#include "src/base/block.h"
#include "src/base/status.h"
#include "src/catalogue/database.h"
#include "src/catalogue/page_cipher.h"
#include "src/catalogue/sqlite_library.h"
#include "src/content/backup_info.h"

namespace backup {

class Catalogue {
  public:
    Catalogue() = default;
    ~Catalogue() { close_catalogue(); }
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    // UTF-8 path; key null for a plain database. Throws a bare Status:
    // db_cannot_open when SQLite cannot open the file, failed otherwise (a
    // wrong key or a file that is no catalogue, which stays untouched).
    void open_catalogue(std::string_view path, const CatalogueKey* key, bool read_only);
    bool is_open() const { return db_ != nullptr; }

    // Creates the schema of a new file, migrates version "0"; ok, db_error or
    // unsupported (another version).
    Status check_version();

    Status list_devices(std::vector<rtl::U8String>& devices);
    Status list_tasks(std::string_view device, std::vector<int64_t>& tasks);
    Status get_task_path(int64_t task, rtl::U8String& path);
    Status delete_task(int64_t task);
    Status list_backups(int64_t task, std::vector<Id>& backups);
    // Fills the members info.fields asks for.
    Status get_backup(const Id& id, BackupInfo& info);
    // Writes info.compress.
    Status set_compress(const Id& id, const BackupInfo& info);
    Status delete_backup(const Id& id);
    // Records device, path, root, log (and time, set to now when empty). An
    // unchanged root and log take over the latest backup of the source
    // instead. On ok, info.id is the backup's id; disk_full when the volume
    // (or the cap) is full.
    Status add_backup(BackupInfo& info);
    // Empty when there is no such setting.
    rtl::U8String get_setting(std::string_view name);
    Status set_setting(std::string_view name, std::string_view value);

    void close_catalogue();

    // SQLite's own check of the whole file: each problem it finds as a line
    // of text, or the reason the check could not run at all. Empty when sound.
    std::vector<std::string> integrity_problems();
    // Whether the last failed statement found the file damaged (rather than,
    // say, busy or full), and SQLite's words for what went wrong.
    bool last_failure_is_damage() const;
    std::string last_failure_text() const;

    // Caps the file at `pages` pages, as a full volume would (for tests).
    void cap_pages(uint32_t pages);

  private:
    // db_error becomes disk_full when SQLite ran out of space.
    Status named(Status s) const;
    Status add_backup_rows(BackupInfo& info);
    Status create_schema();
    Status migrate_from_version_0();
    bool execute(std::string_view sql);
    Status find_task(const BackupInfo& info, std::optional<int64_t>& task);
    Status insert_task(const BackupInfo& info, int64_t& task);
    Status latest_backups(int64_t task, std::vector<BackupInfo>& latest);
    Status insert_backup(int64_t task, BackupInfo& info);

    std::optional<SqliteLibraryUse> library_;
    Database db_;  // closed before library_ ends
};

}  // namespace backup
