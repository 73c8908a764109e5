#include "src/update/check_update.h"

#include <sstream>

#include "src/platform/report.h"

namespace backup {

int check_update(const UpdateSource& source, UpdateDescriptor& descriptor,
                 const kit::net::KeepGoing& keep_going) {
    if (source.host.empty()) return -1;
    report_install(source.serial_number);
    std::ostringstream body;
    kit::net::HttpOptions options;
    options.service = source.service;
    if (!kit::net::http_get("http://" + source.host + kDescriptorPath, body, keep_going, options)) {
        return -1;
    }
    const std::optional<UpdateDescriptor> parsed = parse_update_descriptor(body.str());
    if (!parsed) return -1;
    descriptor = *parsed;
    const int order = compare_versions(descriptor.version, own_version_text());
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

}  // namespace backup
