// The peer table file one-off commands read: what a restarted service
// writes before it has heard every peer again.
#include <gtest/gtest.h>

#include "src/replication/peer_file.h"
#include "tests/src/temp_dir.h"

namespace backup::test {
namespace {

// Builds one table entry from a machine name, an address parsed by boost asio (IPv4 or IPv6 alike)
// and the time the machine was last heard.
PeerEntry row(const char* machine, const char* address, std::time_t heard) {
    return {rtl::U8String(machine), boost::asio::ip::make_address(address), heard};
}

// Renders the rows as "machine@address:time " in their order, with a space after each, so one
// string comparison checks names, addresses, times and order together.
std::string machines_and_times(const std::vector<PeerEntry>& rows) {
    std::string text;
    for (const PeerEntry& r : rows)
        text += r.machine.str() + "@" + r.address.to_string() + ":" +
                std::to_string(r.last_heard) + " ";
    return text;
}

TEST(PeerFile, ARestartedServiceKeepsThePeersItHasNotHeardAgainYet) {
    const std::vector<PeerEntry> remembered = {row("11", "10.0.0.11", 100),
                                               row("12", "10.0.0.12", 100),
                                               row("14", "10.0.0.14", 100)};
    // Heard anew: 12 at a new address, 13 never seen before.
    const std::vector<PeerEntry> heard = {row("12", "10.0.0.22", 200),
                                          row("13", "10.0.0.13", 200)};
    // A machine in both lists keeps the heard row (12 takes the new address and time 200),
    // remembered machines not heard again are kept, and the expected text lists the rows in
    // machine order.
    EXPECT_EQ(machines_and_times(with_remembered(heard, remembered)),
              "11@10.0.0.11:100 12@10.0.0.22:200 13@10.0.0.13:200 14@10.0.0.14:100 ");
    EXPECT_EQ(machines_and_times(with_remembered(heard, {})),
              "12@10.0.0.22:200 13@10.0.0.13:200 ");
    EXPECT_EQ(machines_and_times(with_remembered({}, remembered)),
              "11@10.0.0.11:100 12@10.0.0.12:100 14@10.0.0.14:100 ");
}

TEST(PeerFile, WhatIsSavedLoadsBack) {
    TempDir dir;
    const std::vector<PeerEntry> rows = {row("11", "10.0.0.11", 100),
                                         row("12", "fe80::1", 1700000000)};
    // The save must report ok before the load is compared; the IPv6 row and the ten-digit time
    // check that both survive the round trip unchanged.
    ASSERT_EQ(save_peer_file(rows, dir.path()), ok);
    EXPECT_EQ(machines_and_times(load_peer_file(dir.path())), machines_and_times(rows));
}

}  // namespace
}  // namespace backup::test
