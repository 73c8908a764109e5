// How the update task asks the user: the front (the main window) answers an
// update offer, synchronously, while the task's worker thread waits.
#pragma once

#include <cstdint>

#include "src/update/update_descriptor.h"

namespace backup {

// The window message the offer arrives as in the desktop program.
inline constexpr uint32_t kOfferUpdateMessage = 0x8008;

class UpdateOffer {
  public:
    enum Answer : int { accepted = 1, declined = 2, cannot_show = -1 };

    virtual ~UpdateOffer() = default;
    // Shows the update dialog for `descriptor` and returns the user's answer.
    virtual Answer offer_update(const UpdateDescriptor& descriptor) = 0;
};

}  // namespace backup
