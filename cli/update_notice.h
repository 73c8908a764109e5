// How the headless service answers a checked newer version: nobody is there
// to agree to an installer, so it says so on the service log and declines,
// which puts the next check a week later.
#pragma once

#include "src/update/update_offer.h"

namespace cli {

class UpdateNotice : public backup::UpdateOffer {
  public:
    Answer offer_update(const backup::UpdateDescriptor& descriptor) override;
};

}  // namespace cli
