/*
 * Client side of the catalogue over one NetLink. Each call opens a Request with its op code and
 * the exact size of the body, writes the body, reads the status, and reads the answer only when
 * the status is ok. at_peer turns library failures into Exceptions that name the peer, and
 * deleting a task or a backup throws unsupported.
 */
#include "src/net/net_catalogue.h"

#include "src/base/exception.h"
#include "src/net/foreign_failure.h"
#include "src/net/request_header.h"
#include "src/net/wire_read.h"
#include "src/net/wire_write.h"

namespace backup::net {

namespace {

template <class T>
void append(std::vector<T>& to, std::vector<T> from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// The answer's record replaces the caller's; the backup id is not on the
// wire, so it is kept (or, for a new record, computed as the catalogue does).
void take_record(BackupInfo& info, BackupInfo answer, const Id& id) {
    answer.id = id;
    info = std::move(answer);
}

}  // namespace

Status NetCatalogue::list_devices(DeviceList& devices) {
    return at_peer(peer_, [&] {
        // No body: the request carries only the op code.
        NetLink::Request request(*link_, kOpListDevices, 0);
        const Status s = request.status();
        if (s == ok) append(devices, read_text_list(request.connection()));
        return s;
    });
}

Status NetCatalogue::list_tasks(const rtl::U8String& device, TaskIdList& tasks) {
    return at_peer(peer_, [&] {
        NetLink::Request request(*link_, kOpListTasks, wire_size_text(device.view()));
        write_text(request.connection(), device.view());
        const Status s = request.status();
        if (s == ok) append(tasks, read_i64_list(request.connection()));
        return s;
    });
}

Status NetCatalogue::get_task_path(TaskId task, rtl::U8String& path) {
    return at_peer(peer_, [&] {
        // 8 is the size of the one i64 written next.
        NetLink::Request request(*link_, kOpGetTaskPath, 8);
        write_i64(request.connection(), task);
        const Status s = request.status();
        if (s == ok) path = read_text(request.connection());
        return s;
    });
}

Status NetCatalogue::delete_task(TaskId) {
    // Throws instead of returning a Status, and nothing is sent to the peer.
    STOWBOX_THROW(unsupported, 0);
}

Status NetCatalogue::list_backups(TaskId task, std::vector<Id>& backups) {
    return at_peer(peer_, [&] {
        NetLink::Request request(*link_, kOpListBackups, 8);
        write_i64(request.connection(), task);
        const Status s = request.status();
        if (s == ok) append(backups, read_id_list(request.connection()));
        return s;
    });
}

Status NetCatalogue::get_backup(const Id& backup, BackupInfo& info) {
    return at_peer(peer_, [&] {
        // The body is the id and the 32-bit field mask, so its size is Id::kBytes plus 4.
        NetLink::Request request(*link_, kOpGetBackup, Id::kBytes + 4);
        write_id(request.connection(), backup);
        write_u32(request.connection(), info.fields);
        const Status s = request.status();
        // The reply replaces the whole record, keeping only the caller's info.id.
        if (s == ok) take_record(info, read_record(request.connection()), info.id);
        return s;
    });
}

Status NetCatalogue::add_backup(BackupInfo& info) {
    return at_peer(peer_, [&] {
        // Set before the size is computed and the record written, so both cover every field; it
        // stays set even when the request fails.
        info.fields = kFieldAll;
        NetLink::Request request(*link_, kOpAddBackup, wire_size_record(info));
        write_record(request.connection(), info);
        const Status s = request.status();
        // Only an ok status is followed by a record to read.
        if (s != ok) return s;
        BackupInfo stored = read_record(request.connection());
        take_record(info, stored, backup_id(stored));
        return s;
    });
}

Status NetCatalogue::set_compress(const Id& backup, BackupInfo& info) {
    return at_peer(peer_, [&] {
        // The body is the id, then the record; only the status is read back.
        NetLink::Request request(*link_, kOpSetCompress, Id::kBytes + wire_size_record(info));
        write_id(request.connection(), backup);
        write_record(request.connection(), info);
        return request.status();
    });
}

Status NetCatalogue::delete_backup(const Id&) {
    STOWBOX_THROW(unsupported, 0);
}

}  // namespace backup::net
