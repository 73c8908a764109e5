// The part of "global.xml" that the organisation shares through the
// settings push: the clean policy, the mail provider and the file's
// revision. Everything else in the file (the servers of updates and
// reports, the worker count) belongs to this installation: it is never
// offered to peers and never taken from them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "src/config/xml_node.h"

namespace backup {

// What a received policy may set. A clean period under an hour would keep
// the repository locked for cleaning; over a year it never runs.
inline constexpr uint32_t kMinExpireMonths = 1;
inline constexpr uint32_t kMaxExpireMonths = 120;
inline constexpr uint32_t kMinCleanInterval = 3600;
inline constexpr uint32_t kMaxCleanInterval = 366 * 86400;
// The keep rules are optional; each keeps at most this many backups.
inline constexpr uint32_t kMaxKeepCount = 100000;
// A revision near the top of its range would leave no room for a newer one
// (and a save past it wraps to 0): the policy could never change again.
inline constexpr uint32_t kMaxPushedRevision = 0x7FFFFFFF;

// Whether an element directly under "global" is shared policy.
bool is_shared_setting(std::string_view name);

// A "global" root holding the shared elements of `global`, the first of
// each name, in their order there: what is offered to peers.
XmlNode shared_policy(const XmlNode& global);

// Why a received "global" document may not be taken, in words for the log;
// empty when every shared value in it is present where required, a number
// where one is expected and within its range.
std::string policy_refusal(const XmlNode& received);

// `local` with its shared elements replaced by those of `received` (or
// dropped where `received` has none); every other element of `local` stays
// where and as it is.
XmlNode with_shared_policy(const XmlNode& local, const XmlNode& received);

}  // namespace backup
