// One backup as the catalogue knows it.
#pragma once

#include <cstdint>

#include "rtl/tstring.h"
#include "src/base/block.h"
#include "src/content/node.h"

namespace backup {

enum BackupField : uint32_t {
    kFieldDevice = 0x1,
    kFieldPath = 0x2,
    kFieldTime = 0x100,
    kFieldCompress = 0x200,
    kFieldRoot = 0x400,
    kFieldLog = 0x800,
    kFieldAll = 0xF03,
};

struct BackupInfo {
    uint32_t fields = 0;
    rtl::U8String device;
    rtl::U8String path;
    rtl::U8String time;  // local time "%Y-%m-%d %H:%M:%S"
    uint8_t compress = 0;
    Node root;
    rtl::U8String log;
    Id id;

    BackupInfo() = default;
    explicit BackupInfo(uint32_t mask) : fields(mask) {}
};

// SHA-256 of device "*" path "*" time "*" node_line(root) "*" log.
Id backup_id(const BackupInfo& info);

}  // namespace backup
