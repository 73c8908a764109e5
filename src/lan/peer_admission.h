// Which announced machines discovery lets into the peer table. An
// announcement proves nothing: anyone on the LAN can send one, from any
// source address, under any machine name. Membership is proven only by a
// connection, which a peer without the organisation key cannot complete,
// so an intruder in the table is never a holder of anything; what the
// table must not do is grow without bound or lose the real peers to a
// flood. So:
//   - at most `max_peers` machines, and at most `max_per_address` from one
//     address;
//   - at most `new_per_period` machines new to the table per announcement
//     period, however many names arrive;
//   - a bound that is reached makes room only by dropping the machine
//     unheard the longest, and only when it has been unheard for
//     `stale_after`; otherwise the newcomer waits for a later period.
// A peer that keeps announcing (once a minute) is therefore never
// dropped. Nor can a forger point its name elsewhere: a known machine
// heard from a new address moves there only once it has been silent at
// its recorded address for `move_after` (a machine that really moved is
// followed within two periods; one heard on two subnets stays on one).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>

#include "rtl/tstring.h"
#include "src/repository/peer_table.h"

namespace backup {

struct AdmissionLimits {
    size_t max_peers = 1024;
    size_t max_per_address = 4;
    size_t new_per_period = 128;
    std::chrono::seconds period{60};        // one announcement sweep
    std::chrono::seconds stale_after{300};  // five sweeps unheard
    std::chrono::seconds move_after{90};    // a sweep and a half unheard
};

class PeerAdmission {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit PeerAdmission(PeerTable& table, AdmissionLimits limits = {},
                           Clock clock = std::chrono::steady_clock::now);

    // An announcement of `machine` from `address`: recorded in the table
    // (whose listeners hear of a new or moved peer), or dropped when that
    // would break a bound. On the receiving thread only.
    void announce(const rtl::U8String& machine, const PeerAddress& address);

  private:
    using Time = std::chrono::steady_clock::time_point;
    struct Heard {
        PeerAddress address;
        Time last;
    };
    using Table = std::unordered_map<std::string, Heard>;

    bool may_admit_new(const PeerAddress& address, Time now);
    // Drops the longest unheard of the machines `matches` picks, if it is
    // stale; whether room was made.
    bool drop_stale(const std::function<bool(const Heard&)>& matches, Time now);

    PeerTable& table_;
    const AdmissionLimits limits_;
    const Clock clock_;
    Table heard_;  // the machines this admission let into the table
    Time period_start_{};
    size_t admitted_in_period_ = 0;
};

}  // namespace backup
