/*
 * Keeps the catalogue's tasks, backups and settings in SQLite through small prepared statements,
 * each built, bound and stepped within one method. open_catalogue must come first; check_version
 * then creates or migrates the schema before the other calls rely on its tables. add_backup runs
 * find_task, insert_task, latest_backups and insert_backup in that order and lets an unchanged
 * backup stand for the new one, while named turns a full volume into disk_full.
 */
#include "src/catalogue/catalogue.h"

#include <ctime>
#include <string>

#include "src/base/local_time.h"
#include "src/catalogue/statement.h"

namespace backup {
namespace {

// The version check_version accepts as it is; the same text is also written by
// kStampSettingsVersion and by the last schema statement, so all three must change together.
constexpr std::string_view kVersion = "1.8.0";
constexpr std::string_view kStampSettingsVersion =
    R"(replace into settings values( "repo_version", "1.8.0" ))";
constexpr std::string_view kSchema[] = {
    "CREATE TABLE IF NOT EXISTS [task] ( [id] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
    "[device] TEXT NOT NULL, [path] TEXT NOT NULL )",
    "CREATE TABLE IF NOT EXISTS [backup] ( [id] BLOB(32) UNIQUE NOT NULL, [task] INTEGER NOT NULL, "
    "[time] TIMESTAMP NOT NULL, [compress] INTEGER DEFAULT 0 NOT NULL, [root] TEXT NOT NULL, "
    "[log] TEXT );",
    "CREATE TABLE IF NOT EXISTS [settings]( [name] TEXT UNIQUE NOT NULL PRIMARY KEY, [value] TEXT "
    "NULL )",
    R"(replace into settings values( "repo_version", "1.8.0" );)",
};

// The fields latest_backups reads for each candidate; compress is not among them.
constexpr uint32_t kLatestFields = kFieldDevice | kFieldPath | kFieldTime | kFieldRoot | kFieldLog;
// Starting value for the greatest time: any stored time text of the same shape compares no lower
// as a string.
constexpr std::string_view kEarliestTime = "0000-00-00 00:00:00";

Status list_ids(Statement& st, std::vector<Id>& ids) {
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) ids.push_back(st.id(0));
    // Rows end with SQLITE_DONE; any other step result stops the loop and becomes db_error,
    // keeping the ids pushed so far.
    return rc == SQLITE_DONE ? ok : db_error;
}

}  // namespace

void Catalogue::open_catalogue(std::string_view path, const CatalogueKey* key, bool read_only) {
    close_catalogue();
    // The library use starts before the database opens and is dropped again when opening throws,
    // so a failed open leaves the object closed.
    library_.emplace();
    try {
        db_ = open_database(std::string(path), key, read_only);
    } catch (...) {
        library_.reset();
        throw;
    }
}

void Catalogue::close_catalogue() {
    // Also runs from open_catalogue and the destructor, so a second open first releases the first
    // file.
    db_.reset();
    library_.reset();
}

bool Catalogue::execute(std::string_view sql) {
    Statement st(db_.get(), sql);
    return st.run();
}

Status Catalogue::check_version() {
    std::optional<std::string> version;
    {
        Statement st(db_.get(), "SELECT value FROM settings WHERE settings.name = 'repo_version'");
        if (!st.prepared()) {
            // A damaged file cannot show its tables either: it is no new
            // file, and writing a schema into it could only do harm.
            if (last_failure_is_damage()) return db_error;
            return create_schema();  // a new file has no settings table
        }
        const int rc = st.step();
        if (rc == SQLITE_ROW) {
            version = std::string(st.text(0));
        } else if (rc != SQLITE_DONE) {
            return db_error;
        }
    }
    // A missing row leaves version empty, which equals neither text and so yields unsupported.
    if (version == kVersion) return ok;
    if (version == "0") return migrate_from_version_0();
    return unsupported;  // another version, or a settings table without one
}

Status Catalogue::create_schema() {
    // All schema statements run in one transaction, so a failure rolls the file back to having
    // none of them.
    if (!execute("begin transaction")) return db_error;
    for (std::string_view statement : kSchema) {
        if (!execute(statement)) {
            execute("rollback transaction");
            return db_error;
        }
    }
    if (!execute("commit transaction")) {
        execute("rollback transaction");  // a failed commit would leave the transaction open
        return db_error;
    }
    return ok;
}

Status Catalogue::migrate_from_version_0() {
    if (!execute("begin transaction")) return db_error;
    // Adds the log column and stamps the current version together; if either fails, both roll
    // back, leaving version 0 for the next check.
    if (!execute("ALTER TABLE backup ADD COLUMN log TEXT") || !execute(kStampSettingsVersion)) {
        execute("rollback transaction");
        return db_error;
    }
    if (!execute("commit transaction")) {
        execute("rollback transaction");
        return db_error;
    }
    return ok;
}

Status Catalogue::list_devices(std::vector<rtl::U8String>& devices) {
    Statement st(db_.get(), "select distinct task.device from task;");
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) devices.emplace_back(st.text(0));
    return rc == SQLITE_DONE ? ok : db_error;
}

Status Catalogue::list_tasks(std::string_view device, std::vector<int64_t>& tasks) {
    Statement st(db_.get(), "select task.id from task where task.device = ?;");
    if (!st.bind_text(1, device)) return db_error;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) tasks.push_back(st.integer(0));
    return rc == SQLITE_DONE ? ok : db_error;
}

Status Catalogue::get_task_path(int64_t task, rtl::U8String& path) {
    Statement st(db_.get(), "select task.path from task where task.id = ?");
    // A task id that does not exist gives db_error here, not not_found.
    if (!st.bind_int(1, task) || st.step() != SQLITE_ROW) return db_error;
    path = st.text(0);
    return ok;
}

Status Catalogue::delete_task(int64_t task) {
    Statement st(db_.get(), "delete from task where task.id = ?;");
    // Removes the task row only; its backup rows are left as they are.
    return st.bind_int(1, task) && st.run() ? ok : db_error;
}

Status Catalogue::list_backups(int64_t task, std::vector<Id>& backups) {
    Statement st(db_.get(), "select backup.id from backup where backup.task = ?;");
    if (!st.bind_int(1, task)) return db_error;
    return list_ids(st, backups);
}

Status Catalogue::get_backup(const Id& id, BackupInfo& info) {
    Statement st(
        db_.get(),
        "select task.device, task.path, backup.time, backup.compress, backup.root, "
        "backup.log from backup, task where backup.id = ? and backup.task = task.id limit 1;");
    if (!st.bind_id(1, id)) return db_error;
    const int rc = st.step();
    // Either no such backup, or a backup whose task row is gone, since the join needs both rows.
    if (rc == SQLITE_DONE) return not_found;
    if (rc != SQLITE_ROW) return db_error;
    if (info.fields & kFieldDevice) info.device = st.text(0);
    if (info.fields & kFieldPath) info.path = st.text(1);
    if (info.fields & kFieldTime) info.time = st.text(2);
    if (info.fields & kFieldCompress) info.compress = static_cast<uint8_t>(st.integer(3));
    if (info.fields & kFieldRoot) {
        Node root;  // fresh, so nothing of an earlier root survives a short line
        parse_node_line(st.text(4), root);
        info.root = std::move(root);
    }
    if (info.fields & kFieldLog) info.log = st.text(5);
    return ok;
}

Status Catalogue::set_compress(const Id& id, const BackupInfo& info) {
    Statement st(db_.get(), "update backup set compress = ? where backup.id = ?;");
    // Any failure, even of binding or running, reports not_found; so does an update that touches
    // no row, since sqlite3_changes counts the rows changed.
    if (!st.bind_int(1, info.compress) || !st.bind_id(2, id) || !st.run()) return not_found;
    return sqlite3_changes(db_.get()) == 1 ? ok : not_found;
}

Status Catalogue::delete_backup(const Id& id) {
    // An unknown id deletes nothing and is fine; a statement that fails is
    // not: the clean task would sweep the objects of a backup still listed.
    Statement st(db_.get(), "delete from backup where backup.id = ?;");
    return named(st.bind_id(1, id) && st.run() ? ok : db_error);
}

rtl::U8String Catalogue::get_setting(std::string_view name) {
    Statement st(db_.get(), "SELECT value FROM settings where settings.name = ?");
    // A failed bind or step gives the same empty text as a missing setting.
    if (!st.bind_text(1, name) || st.step() != SQLITE_ROW) return {};
    return rtl::U8String(st.text(0));
}

Status Catalogue::set_setting(std::string_view name, std::string_view value) {
    Statement st(db_.get(), "replace into settings values( ?, ? )");
    if (!st.bind_text(1, name) || !st.bind_text(2, value) || !st.run()) return named(db_error);
    return ok;
}

Status Catalogue::named(Status s) const {
    // Masking with 0xff reduces an extended result code to its primary code before comparing.
    if (s == db_error && (sqlite3_errcode(db_.get()) & 0xff) == SQLITE_FULL) return disk_full;
    return s;
}

std::vector<std::string> Catalogue::integrity_problems() {
    std::vector<std::string> problems;
    Statement st(db_.get(), "PRAGMA integrity_check");
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        // One row may hold several lines, under a heading naming the schema.
        const std::string_view row = st.text(0);
        for (size_t start = 0; start < row.size();) {
            size_t end = row.find('\n', start);
            if (end == std::string_view::npos) end = row.size();
            const std::string_view line = row.substr(start, end - start);
            // Skips the "ok" of a sound file and the heading lines starting with "*** ", keeping
            // only lines that name problems.
            if (line != "ok" && !line.starts_with("*** ")) problems.emplace_back(line);
            start = end + 1;
        }
    }
    // A check that stops with an error adds SQLite's message as one more problem, so an empty list
    // means the whole check ran.
    if (rc != SQLITE_DONE) problems.push_back(last_failure_text());
    return problems;
}

bool Catalogue::last_failure_is_damage() const {
    const int code = sqlite3_errcode(db_.get()) & 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_IOERR;
}

std::string Catalogue::last_failure_text() const {
    return db_ ? sqlite3_errmsg(db_.get()) : "not open";
}

void Catalogue::cap_pages(uint32_t pages) {
    execute("PRAGMA max_page_count = " + std::to_string(pages));
}

Status Catalogue::add_backup(BackupInfo& info) {
    return named(add_backup_rows(info));
}

Status Catalogue::add_backup_rows(BackupInfo& info) {
    std::optional<int64_t> task;
    // No task for this device and path yet: insert one and the backup under it, with no older
    // backup to compare against.
    if (const Status s = find_task(info, task); s != ok) return s;
    if (!task) {
        int64_t inserted = 0;
        if (const Status s = insert_task(info, inserted); s != ok) return s;
        return insert_backup(inserted, info);
    }
    std::vector<BackupInfo> latest;
    if (const Status s = latest_backups(*task, latest); s != ok) return s;
    // Every backup sharing the greatest time is compared, since which of them SQLite lists first
    // is not fixed.
    for (const BackupInfo& candidate : latest) {
        if (info.root == candidate.root && info.log == candidate.log) {
            // Nothing changed since: the record becomes that backup.
            info.time = candidate.time;
            info.root = candidate.root;
            // The id is computed from the info after its time and root have been replaced, and no
            // row is inserted.
            info.id = backup_id(info);
            return ok;
        }
    }
    return insert_backup(*task, info);
}

Status Catalogue::find_task(const BackupInfo& info, std::optional<int64_t>& task) {
    Statement st(db_.get(), "select id from task where task.device = ? and task.path = ? limit 1;");
    if (!st.bind_text(1, info.device) || !st.bind_text(2, info.path)) return db_error;
    const int rc = st.step();
    if (rc == SQLITE_ROW) task = st.integer(0);
    // A missing task is ok and leaves task empty; only a failed step gives db_error.
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? ok : db_error;
}

Status Catalogue::insert_task(const BackupInfo& info, int64_t& task) {
    {
        Statement st(db_.get(), "insert into task(device, path) values(?,?);");
        if (!st.bind_text(1, info.device) || !st.bind_text(2, info.path) || !st.run())
            return db_error;
    }
    // task.id is an INTEGER PRIMARY KEY and so aliases the rowid that sqlite3_last_insert_rowid
    // returns; reading it back confirms the row.
    Statement st(db_.get(), "select task.id from task where task.rowid = ?");
    if (!st.bind_int(1, sqlite3_last_insert_rowid(db_.get())) || st.step() != SQLITE_ROW) {
        return db_error;
    }
    task = st.integer(0);
    return ok;
}

// The backups with the greatest time text. Several can share a second, and
// the listing order among them is the index's, not the order of insertion:
// all of them count as the latest.
Status Catalogue::latest_backups(int64_t task, std::vector<BackupInfo>& latest) {
    std::vector<Id> ids;
    if (const Status s = list_backups(task, ids); s != ok) return s;
    std::string latest_time(kEarliestTime);
    for (const Id& id : ids) {
        BackupInfo candidate(kLatestFields);
        if (const Status s = get_backup(id, candidate); s != ok) return s;
        // Time texts compare as strings, which orders them by time for this fixed shape; an equal
        // time joins the list, and a greater one restarts it.
        if (candidate.time.view() < latest_time) continue;
        if (candidate.time.view() > latest_time) {
            latest_time = candidate.time;
            latest.clear();
        }
        latest.push_back(std::move(candidate));
    }
    return ok;
}

Status Catalogue::insert_backup(int64_t task, BackupInfo& info) {
    // A new backup always starts uncompressed, whatever compress the caller set.
    info.compress = 0;
    // The time is filled before backup_id runs, so the id is computed over the final info.
    if (info.time.empty()) info.time = local_time_of(std::time(nullptr));
    const Id id = backup_id(info);
    {
        // Within one second the same record can come twice (the latest of
        // equal times is the first listed): it stands already, and a second
        // insert would only break the unique id.
        Statement st(db_.get(), "select 1 from backup where backup.id = ? limit 1;");
        if (!st.bind_id(1, id)) return db_error;
        const int rc = st.step();
        if (rc == SQLITE_ROW) {
            info.id = id;
            return ok;
        }
        if (rc != SQLITE_DONE) return db_error;
    }
    Statement st(db_.get(),
                 "insert into backup(id,task,time,compress,root,log) values(?,?,?,?,?,?);");
    // The root is stored as the line node_line makes, which get_backup reads back with
    // parse_node_line.
    if (!st.bind_id(1, id) || !st.bind_int(2, task) || !st.bind_text(3, info.time) ||
        !st.bind_int(4, info.compress) || !st.bind_text(5, node_line(info.root)) ||
        !st.bind_text(6, info.log) || !st.run()) {
        return db_error;
    }
    // info.id is set only once the row is in.
    info.id = id;
    return ok;
}

}  // namespace backup
