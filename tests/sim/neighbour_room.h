// Room in the kernel's neighbour (ARP) table for the simulated hosts. Every
// network namespace of one kernel shares that table and its limits (1024
// entries by default), while each real machine has its own: one sweep of a
// /24 gives a host 253 entries, so a few hosts on one kernel fill it and
// their sends fail ("neighbour table overflow"), which no real LAN of that
// size sees. The limits are scaled by the number of hosts for as long as
// this lives, then put back. Only the thresholds change, nothing else of the
// machine's own namespace.
#pragma once

#include <array>
#include <string>

namespace backup::test {

class NeighbourRoom {
  public:
    // Gives each of `hosts` the default limits of one machine.
    explicit NeighbourRoom(int hosts);
    ~NeighbourRoom();
    NeighbourRoom(const NeighbourRoom&) = delete;
    NeighbourRoom& operator=(const NeighbourRoom&) = delete;

  private:
    std::array<std::string, 3> saved_;  // gc_thresh1..3 as they were
};

}  // namespace backup::test
