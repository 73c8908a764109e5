#include "src/lan/peer_admission.h"

namespace backup {

PeerAdmission::PeerAdmission(PeerTable& table, AdmissionLimits limits, Clock clock)
    : table_(table), limits_(limits), clock_(std::move(clock)) {}

void PeerAdmission::announce(const rtl::U8String& machine, const PeerAddress& address) {
    const Time now = clock_();
    const auto known = heard_.find(machine.str());
    if (known != heard_.end()) {
        Heard& heard = known->second;
        if (heard.address != address && now - heard.last < limits_.move_after) return;
        heard = {address, now};
        table_.peer_record(machine, address);
        return;
    }
    if (!may_admit_new(address, now)) return;
    heard_.emplace(machine.str(), Heard{address, now});
    ++admitted_in_period_;
    table_.peer_record(machine, address);
}

bool PeerAdmission::may_admit_new(const PeerAddress& address, Time now) {
    if (now - period_start_ >= limits_.period) {
        period_start_ = now;
        admitted_in_period_ = 0;
    }
    if (admitted_in_period_ >= limits_.new_per_period) return false;
    const auto from_address = [&address](const Heard& heard) { return heard.address == address; };
    size_t at_address = 0;
    for (const auto& [machine, heard] : heard_) at_address += from_address(heard) ? 1 : 0;
    if (at_address >= limits_.max_per_address && !drop_stale(from_address, now)) return false;
    if (heard_.size() >= limits_.max_peers && !drop_stale([](const Heard&) { return true; }, now))
        return false;
    return true;
}

bool PeerAdmission::drop_stale(const std::function<bool(const Heard&)>& matches, Time now) {
    auto oldest = heard_.end();
    for (auto it = heard_.begin(); it != heard_.end(); ++it)
        if (matches(it->second) &&
            (oldest == heard_.end() || it->second.last < oldest->second.last))
            oldest = it;
    if (oldest == heard_.end() || now - oldest->second.last < limits_.stale_after) return false;
    table_.forget(rtl::U8String(oldest->first));
    heard_.erase(oldest);
    return true;
}

}  // namespace backup
