/*
 * Maps each stored system-task identifier to its translated display name by exact comparison; any
 * other stored name, a user task's included, is returned unchanged.
 */
#include "src/task/task_display_name.h"

#include "src/base/translate.h"

namespace backup {

std::string task_display_name(const std::string& stored_name) {
    if (stored_name == "<仓库清理>") return tr("<repository clean>");
    if (stored_name == "<压缩任务>") return tr("<compression>");
    if (stored_name == "<局域网同步任务>") return tr("<LAN replication>");
    if (stored_name == "<广播任务>") return tr("<LAN announcer>");
    if (stored_name == "<广播消息接收任务>") return tr("<LAN receiver>");
    if (stored_name == "<Xml 推送任务>") return tr("<settings push>");
    return stored_name;
}

}  // namespace backup
