// What discovery needs to know of this installation: the organisation it
// announces and answers for, and its machine name on the LAN.
#pragma once

#include "rtl/tstring.h"

namespace backup {

struct LanIdentity {
    rtl::U8String organisation;
    rtl::U8String machine;
};

// The process's installation identity (which must be set).
LanIdentity own_lan_identity();

}  // namespace backup
