/*
 * Checks the update server once: sends the install report, fetches the descriptor over HTTP,
 * parses it and compares its version with the running program's.
 */
#include "src/update/check_update.h"

#include <sstream>

#include "src/platform/report.h"

namespace backup {

Status check_update(const UpdateSource& source, UpdateDescriptor& descriptor,
                    const kit::net::KeepGoing& keep_going, int& order) {
    if (source.host.empty()) return Status(failed, 0, "no update server is set");
    // The install report goes out before the fetch, so it is sent even when the descriptor cannot
    // be fetched.
    report_install(source.serial_number);
    std::ostringstream body;
    kit::net::HttpOptions options;
    options.service = source.service;
    const std::string url = "http://" + source.host + kDescriptorPath;
    if (!kit::net::http_get(url, body, keep_going, options))
        return Status(failed, 0, "cannot fetch the update descriptor " + url);
    const std::optional<UpdateDescriptor> parsed = parse_update_descriptor(body.str());
    if (!parsed) return Status(failed, 0, "the update descriptor " + url + " does not parse");
    descriptor = *parsed;
    const int compared = compare_versions(descriptor.version, own_version_text());
    // Any negative comparison becomes -1 and any positive one 1.
    order = compared < 0 ? -1 : compared > 0 ? 1 : 0;
    return ok;
}

}  // namespace backup
