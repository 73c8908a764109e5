/*
 * Turns attribute names into ids by binary search over a name table that is sorted and indexed in
 * the same order as the `Id` enumeration. `name_of` maps an id back, giving an empty string
 * outside 0..count-1.
 */
#include "ui/attribute.h"

#include <QLatin1StringView>
#include <algorithm>
#include <array>

namespace ui::attr {
namespace {

constexpr std::array<const char*, count> kNames = {
    "background-color",
    "checked",
    "click",
    "disabled",
    "font",
    "font-family",
    "font-size",
    "font-style",
    "font-variant",
    "font-weight",
    "group",
    "height",
    "margin",
    "margin-bottom",
    "margin-left",
    "margin-right",
    "margin-top",
    "min-height",
    "min-width",
    "mode",
    "name",
    "onselectchange",
    "orientation",
    "padding",
    "padding-bottom",
    "padding-left",
    "padding-right",
    "padding-top",
    "readonly",
    "src",
    "text",
    "type",
    "width",
};

}  // namespace

int intern(QStringView name) {
    // Ordering test for `lower_bound`: true while the table entry sorts before the key.
    // `lower_bound` only finds the first entry not before the key, so the exact compare below
    // decides whether it is a match.
    const auto less = [](const char* entry, QStringView key) {
        return QStringView(key).compare(QLatin1StringView(entry)) > 0;
    };
    const auto it = std::lower_bound(kNames.begin(), kNames.end(), name, less);
    if (it == kNames.end() || name.compare(QLatin1StringView(*it)) != 0) return -1;
    return static_cast<int>(it - kNames.begin());
}

const char* name_of(int id) {
    return id >= 0 && id < count ? kNames[id] : "";
}

}  // namespace ui::attr
