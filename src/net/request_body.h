// The server's reading of one request body by the layout of its opcode,
// inside the body window the header announced. Bodies that cannot be served
// are drained, so the next header is read in step.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "rtl/tstring.h"
#include "src/content/backup_info.h"
#include "src/base/block.h"
#include "src/net/net_connection.h"
#include "src/net/request_header.h"
#include "src/base/status.h"

namespace backup::net {

struct IdBody {  // exists
    Id id;
};
struct ReadRawBody {
    Id id;
    uint64_t capacity = 0;
};
// write_raw, replace_raw: the envelope's bytes are left in the window for
// the handler to read into the envelope buffer.
struct EnvelopeBody {
    Id id;
    uint64_t envelope_length = 0;
};
struct EmptyBody {};  // list_devices, commit
struct RecordBody {   // add_backup
    BackupInfo record;
};
struct DeviceBody {  // list_tasks
    rtl::U8String device;
};
struct TaskBody {  // get_task_path, list_backups
    int64_t task = 0;
};
struct GetBackupBody {
    Id id;
    uint32_t mask = 0;
};
struct SetCompressBody {
    Id id;
    BackupInfo record;
};
struct MessageBody {
    rtl::U8String name;
    uint32_t value = 0;
    std::vector<uint8_t> data;
};
// Drained unread and answered with `status`: an unassigned opcode or a
// version above 0 (unsupported), or a write/replace whose envelope is
// shorter than an id or larger than the envelope buffer (failed).
struct RefusedBody {
    Status status = unsupported;
};

using RequestBody =
    std::variant<IdBody, ReadRawBody, EnvelopeBody, EmptyBody, RecordBody, DeviceBody, TaskBody,
                 GetBackupBody, SetCompressBody, MessageBody, RefusedBody>;

// Opens the body window for `header` and reads the body by its opcode's
// layout. Except for an EnvelopeBody, the window is closed on return and a
// body of another length than announced has closed the connection.
RequestBody read_request_body(NetConnection& c, const RequestHeader& header);

}  // namespace backup::net
