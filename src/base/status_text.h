// Result codes in words a person can act on, e.g. "the repository database
// cannot be opened"; the code itself follows in brackets where shown.
#pragma once

#include <cstdint>
#include <string>

#include "src/base/status.h"

namespace backup {

// What went wrong, translated, without the code.
std::string status_text(int32_t code);

// "<doing>: failed: [<message>: ]<system reason, or what the code means> (<code>)".
std::string failure_sentence(const std::string& doing, const Status& status);

}  // namespace backup
