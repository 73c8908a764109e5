// One look at the update server: the install report, the descriptor fetch,
// and the comparison of its version text with ours.
#pragma once

#include <string>

#include "kit/net/http_client.h"
#include "src/base/status.h"
#include "src/update/update_descriptor.h"

namespace backup {

struct UpdateSource {
    std::string host;              // empty: the update check is switched off
    std::string service = "http";  // the port the host is resolved for
    std::string serial_number;     // carried by the install report
};

// Sets `order` to the descriptor's version compared with ours
// (compare_versions): negative, 0 or positive. failed, saying what is
// missing, when no host is set or the descriptor could not be fetched or
// parsed.
Status check_update(const UpdateSource& source, UpdateDescriptor& descriptor,
                    const kit::net::KeepGoing& keep_going, int& order);

}  // namespace backup
