// The announcement sweep's targets: every host of a 192.168.x.x subnet
// except the network and broadcast addresses and the sender itself.
#include <gtest/gtest.h>

#include "src/lan/sweep_targets.h"

namespace backup {
namespace {

// Packs four octets into one host-order address, most significant octet first; ip(192, 168, 1, 7)
// gives 0xC0A80107, the form in which the cases are compared with what sweep_targets returns.
constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// One row of the parameterised test: the subnet handed in, how many targets are expected, and the
// first and last expected target in the returned order.
struct SweepCase {
    const char* what;
    Ipv4Subnet subnet;
    size_t count;
    uint32_t first;  // checked when count > 0
    uint32_t last;
};

// Lets gtest name a failing parameter by its label instead of printing its bytes.
void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.what; }

class Sweep : public ::testing::TestWithParam<SweepCase> {};

// The size is asserted first, so front() and back() are read only on a non-empty list. Every
// target must also differ from the sender's own address and lie in the private LAN range.
TEST_P(Sweep, TargetsEveryOtherHostOfTheSubnet) {
    const SweepCase& c = GetParam();
    const std::vector<uint32_t> targets = sweep_targets(c.subnet);
    ASSERT_EQ(targets.size(), c.count) << c.what;
    if (c.count == 0) return;
    EXPECT_EQ(targets.front(), c.first) << c.what;
    EXPECT_EQ(targets.back(), c.last) << c.what;
    for (const uint32_t host : targets) {
        EXPECT_NE(host, c.subnet.address) << c.what;
        EXPECT_TRUE(in_private_lan(host)) << c.what;
    }
}

// Worked /24 row: 256 addresses minus network .0, broadcast .255 and the sender .7 leaves 253,
// running from .1 to .254. For the /30 at .5 (network .4, broadcast .7), only .6 is left.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sweep,
    ::testing::Values(
        SweepCase{"/24",
                  {ip(192, 168, 1, 7), ip(255, 255, 255, 0)},
                  253,
                  ip(192, 168, 1, 1),
                  ip(192, 168, 1, 254)},
        SweepCase{"/24, sender first host",
                  {ip(192, 168, 1, 1), ip(255, 255, 255, 0)},
                  253,
                  ip(192, 168, 1, 2),
                  ip(192, 168, 1, 254)},
        SweepCase{"/16",
                  {ip(192, 168, 3, 4), ip(255, 255, 0, 0)},
                  65533,
                  ip(192, 168, 0, 1),
                  ip(192, 168, 255, 254)},
        SweepCase{"/30",
                  {ip(192, 168, 9, 5), ip(255, 255, 255, 252)},
                  1,
                  ip(192, 168, 9, 6),
                  ip(192, 168, 9, 6)},
        SweepCase{"/31", {ip(192, 168, 9, 4), ip(255, 255, 255, 254)}, 0, 0, 0},
        SweepCase{"/31, upper", {ip(192, 168, 9, 5), ip(255, 255, 255, 254)}, 0, 0, 0},
        SweepCase{"/32", {ip(192, 168, 9, 5), ip(255, 255, 255, 255)}, 0, 0, 0},
        // a wider mask would leave 192.168.0.0/16: kept inside it
        SweepCase{"/8 narrowed",
                  {ip(192, 168, 3, 4), ip(255, 0, 0, 0)},
                  65533,
                  ip(192, 168, 0, 1),
                  ip(192, 168, 255, 254)},
        SweepCase{"10.1.2.3/8", {ip(10, 1, 2, 3), ip(255, 0, 0, 0)}, 0, 0, 0},
        SweepCase{"192.169.0.1/24", {ip(192, 169, 0, 1), ip(255, 255, 255, 0)}, 0, 0, 0},
        SweepCase{"no address", {0, 0}, 0, 0, 0}));

// Every subnet reported for this machine must have an address that in_private_lan accepts; any
// other is printed in hex.
TEST(Sweep, LocalSubnetsAreOnly192168) {
    for (const Ipv4Subnet& subnet : local_lan_subnets())
        EXPECT_TRUE(in_private_lan(subnet.address)) << std::hex << subnet.address;
}

}  // namespace
}  // namespace backup
