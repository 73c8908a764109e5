// The discovery datagrams: what the banner is, and which received texts are
// understood as announcements or queries (the whole datagram must match).
#include "src/lan/banner.h"

#include <gtest/gtest.h>

#include <string>

namespace backup {
namespace {

TEST(Banner, IsVersionOrganisationAndMachineWithoutTerminator) {
    EXPECT_EQ(make_banner({rtl::U8String("Acme Ltd"), rtl::U8String("0042")}),
              "Stowbox 1.8.0 Acme Ltd 0042");
    EXPECT_EQ(make_query("Acme Ltd"), "Stowbox who is Acme Ltd");
}

TEST(Banner, ReadsBackWhatItWrites) {
    const LanIdentity identity{rtl::U8String("Zürich Büro 7"), rtl::U8String("12")};
    const auto datagram = read_datagram(make_banner(identity));
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->kind, Datagram::announcement);
    EXPECT_EQ(datagram->organisation, "Zürich Büro 7");
    EXPECT_EQ(datagram->machine, "12");
}

struct PatternCase {
    std::string text;
    bool understood;
    Datagram::Kind kind;
    std::string organisation;
    std::string machine;
};

// Names the case by its text in test output, not by its bytes.
void PrintTo(const PatternCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class Pattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(Pattern, MatchesTheWholeDatagram) {
    const PatternCase& c = GetParam();
    const auto datagram = read_datagram(c.text);
    ASSERT_EQ(datagram.has_value(), c.understood) << c.text;
    if (!datagram) return;
    EXPECT_EQ(datagram->kind, c.kind);
    EXPECT_EQ(datagram->organisation, c.organisation);
    EXPECT_EQ(datagram->machine, c.machine);
}

using K = Datagram::Kind;
INSTANTIATE_TEST_SUITE_P(
    Cases, Pattern,
    ::testing::Values(
        PatternCase{"Stowbox 1.8.0 Acme Ltd 0042", true, K::announcement, "Acme Ltd", "0042"},
        // greedy: the organisation runs to the last space followed by digits only
        PatternCase{"Stowbox 1.8.0 Acme 12 Ltd 7 99", true, K::announcement, "Acme 12 Ltd 7", "99"},
        PatternCase{"Stowbox who is Acme Ltd", true, K::query, "Acme Ltd", ""},
        PatternCase{"Stowbox who is Acme 1.8.0 x 5", true, K::query, "Acme 1.8.0 x 5", ""},
        // the dots of the version are any character, as on every installation
        PatternCase{"Stowbox 1x8y0 Acme 3", true, K::announcement, "Acme", "3"},
        // near-misses
        PatternCase{"Stowbox 1.8.0 Acme Ltd 00a2", false, {}, "", ""},
        PatternCase{"Stowbox 1.8.0 Acme Ltd ", false, {}, "", ""},
        PatternCase{"Stowbox 1.8.0 0042", false, {}, "", ""},
        PatternCase{"Stowbox 1.9.0 Acme Ltd 0042", false, {}, "", ""},
        PatternCase{"stowbox 1.8.0 Acme Ltd 0042", false, {}, "", ""},
        PatternCase{"Stowbox who is ", false, {}, "", ""},
        PatternCase{"Stowbox 1.8.0 Acme Ltd 0042 ", false, {}, "", ""},
        // not searched within: leading or trailing bytes spoil it
        PatternCase{"xStowbox 1.8.0 Acme Ltd 0042", false, {}, "", ""},
        PatternCase{std::string("Stowbox 1.8.0 Acme Ltd 0042\0", 28), false, {}, "", ""},
        PatternCase{"", false, {}, "", ""}));

}  // namespace
}  // namespace backup
