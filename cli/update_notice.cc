/*
 * Answers an offered update by writing its version and address to the service log and always
 * returning declined.
 */
#include "cli/update_notice.h"

#include "cli/service_log.h"

namespace cli {

backup::UpdateOffer::Answer UpdateNotice::offer_update(const backup::UpdateDescriptor& descriptor) {
    log_line("Stowbox " + descriptor.version + " is available (" + descriptor.url +
             "); the desktop program offers to install it");
    return declined;
}

}  // namespace cli
