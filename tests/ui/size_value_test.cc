/*
 * Checks that single size values and four-side shorthands parse or are rejected, that a box keeps
 * its previous value when new text is rejected, and that the attribute table maps each name back
 * to its id. Each case table is run row by row, with the input text printed on failure.
 */
#include "ui/size_value.h"

#include <gtest/gtest.h>

#include "ui/attribute.h"
#include "ui/box.h"

namespace {

using ui::Sides;

// Fractions round to nearest: 12.5 gives 13, 12.4 gives 12 and 0.5 gives 1. Keywords must match
// case exactly and may be padded with whitespace. Negatives, a leading dot, units, hex, two
// numbers, values beyond int range and a fullwidth digit all give nullopt.
TEST(ui_size_value, ParsesNumbersAndKeywordsOrRejects) {
    const struct {
        const char* text;
        std::optional<int> expected;
    } cases[] = {
        {"12.5", 13},
        {"12.4", 12},
        {"0.5", 1},
        {"  7  ", 7},
        {"\t7\n", 7},
        {"1e2", 100},
        {"0", 0},
        {"auto", ui::kSizeAuto},
        {" parent", ui::kSizeParent},
        {"content ", ui::kSizeContent},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-3", std::nullopt},
        {".5", std::nullopt},
        {"12px", std::nullopt},
        {"7 8", std::nullopt},
        {"Auto", std::nullopt},
        {"autox", std::nullopt},
        {"0x10", std::nullopt},
        {"1e400", std::nullopt},
        {"99999999999", std::nullopt},
        {"２", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::parse_size_value(QString::fromUtf8(c.text)), c.expected) << c.text;
}

// The text is in style-sheet order (top, right, bottom, left) while Sides holds left, top, right,
// bottom. So "1 2 3" gives top 1, left and right 2, bottom 3, and "5 10" gives top and bottom 5,
// left and right 10.
TEST(ui_size_value, FourSidesInStyleSheetOrder) {
    const int a = ui::kSizeAuto;
    const struct {
        const char* text;
        std::optional<Sides> expected;  // left, top, right, bottom
    } cases[] = {
        {"10", Sides{10, 10, 10, 10}}, {"5 10", Sides{10, 5, 10, 5}},
        {"1 2 3", Sides{2, 1, 2, 3}},  {"1 2 3 4", Sides{4, 1, 2, 3}},
        {" auto ", Sides{a, a, a, a}}, {"0 auto", Sides{a, 0, a, 0}},
        {"1 2 3 4 5", std::nullopt},   {"1 x", std::nullopt},
        {"1.5.2", std::nullopt},       {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::parse_sides(QString::fromUtf8(c.text)), c.expected) << c.text;
}

// A rejected value leaves the field untouched. A bad `margin-top` keeps 10, while `margin-left`
// "auto" in the same sequence does apply.
TEST(ui_size_value, RejectedValuesKeepThePreviousOne) {
    ui::Box box;
    box.set_attribute(ui::attr::width, "50");
    box.set_attribute(ui::attr::width, "5x");
    EXPECT_EQ(box.width_attr(), 50);
    box.set_attribute(ui::attr::margin, "10");
    box.set_attribute(ui::attr::margin, "1 2 3 4 5");
    EXPECT_EQ(box.margin(), (Sides{10, 10, 10, 10}));
    box.set_attribute(ui::attr::margin_left, "auto");
    box.set_attribute(ui::attr::margin_top, "nope");
    EXPECT_EQ(box.margin(), (Sides{ui::kSizeAuto, 10, 10, 10}));
}

// Every id must round-trip through its name, and the count pins the table at 33. A wrong case, a
// `ui_` name, a bare prefix and a name sorting after the last entry all give -1.
TEST(ui_attribute, TableIsSortedAndExact) {
    for (int id = 0; id < ui::attr::count; ++id)
        EXPECT_EQ(ui::attr::intern(QString::fromLatin1(ui::attr::name_of(id))), id) << id;
    EXPECT_EQ(ui::attr::count, 33);
    EXPECT_EQ(ui::attr::intern(u"Width"), -1);
    EXPECT_EQ(ui::attr::intern(u"ui_class"), -1);
    EXPECT_EQ(ui::attr::intern(u"margin-"), -1);
    EXPECT_EQ(ui::attr::intern(u"zzz"), -1);
}

}  // namespace
