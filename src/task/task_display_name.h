// The name a person sees for a task. The system tasks keep their stored
// identifiers ("<仓库清理>", "<压缩任务>") in settings and events; they are
// shown by an English name, translated like every displayed text.
#pragma once

#include <string>

#include "rtl/tstring.h"

namespace backup {

std::string task_display_name(const std::string& stored_name);

}  // namespace backup
