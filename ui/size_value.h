// Size values of layout attributes: a number of pixels or one of the keywords
// "auto", "parent", "content"; and the four-side form of "margin" and "padding".
#pragma once

#include <QStringView>
#include <climits>
#include <optional>

namespace ui {

// Keywords are stored as negative values: a parsed number is never negative.
inline constexpr int kSizeAuto = -1;
inline constexpr int kSizeParent = -2;
inline constexpr int kSizeContent = -3;
// The absent minimum lies below every size, so clamping to it changes nothing.
inline constexpr int kSizeNone = INT_MIN;
inline constexpr int kSizeUnlimited = INT_MAX;

// Left, top, right, bottom.
struct Sides {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const Sides&, const Sides&) = default;
};

// One size value, blanks allowed around it; nothing when the text is not one.
std::optional<int> parse_size_value(QStringView text);

// One to four size values in the order of cascading style sheets.
std::optional<Sides> parse_sides(QStringView text);

// Keywords and negative values count as nothing where pixels are added up.
inline int pixels(int value) {
    return value > 0 ? value : 0;
}

}  // namespace ui
