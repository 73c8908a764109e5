#include "src/task/task_display_name.h"

#include "src/base/translate.h"

namespace backup {

std::string task_display_name(const rtl::WString& stored_name) {
    if (stored_name == L"<仓库清理>") return tr("<repository clean>");
    if (stored_name == L"<压缩任务>") return tr("<compression>");
    return rtl::to_utf8(stored_name).str();
}

}  // namespace backup
