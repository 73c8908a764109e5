// One look at the update server: the install report, the descriptor fetch,
// and the comparison of its version text with ours.
#pragma once

#include <string>

#include "kit/net/http_client.h"
#include "src/update/update_descriptor.h"

namespace backup {

struct UpdateSource {
    std::string host;              // empty: the update check is switched off
    std::string service = "http";  // the port the host is resolved for
    std::string serial_number;     // carried by the install report
};

// −1 when the descriptor could not be fetched or parsed (or no host is
// set); otherwise the descriptor's version compared with ours
// (compare_versions): negative, 0 or positive.
int check_update(const UpdateSource& source, UpdateDescriptor& descriptor,
                 const kit::net::KeepGoing& keep_going);

}  // namespace backup
