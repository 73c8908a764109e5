#include "src/task/task_display_name.h"

#include "src/base/translate.h"

namespace backup {

std::string task_display_name(const rtl::WString& stored_name) {
    if (stored_name == L"<仓库清理>") return tr("<repository clean>");
    if (stored_name == L"<压缩任务>") return tr("<compression>");
    if (stored_name == L"<局域网同步任务>") return tr("<LAN replication>");
    if (stored_name == L"<广播任务>") return tr("<LAN announcer>");
    if (stored_name == L"<广播消息接收任务>") return tr("<LAN receiver>");
    if (stored_name == L"<Xml 推送任务>") return tr("<settings push>");
    return rtl::to_utf8(stored_name).str();
}

}  // namespace backup
