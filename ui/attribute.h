// The fixed attribute vocabulary of layout documents. Names are interned by
// binary search in a sorted table; the index is the attribute's id.
#pragma once

#include <QStringView>

namespace ui::attr {

enum Id : int {
    background_color,
    checked,
    click,
    disabled,
    font,
    font_family,
    font_size,
    font_style,
    font_variant,
    font_weight,
    group,
    height,
    margin,
    margin_bottom,
    margin_left,
    margin_right,
    margin_top,
    min_height,
    min_width,
    mode,
    name,
    onselectchange,
    orientation,
    padding,
    padding_bottom,
    padding_left,
    padding_right,
    padding_top,
    readonly,
    src,
    text,
    type,
    width,
    count
};

// The id of a name, or -1 when the table does not hold it.
int intern(QStringView name);

const char* name_of(int id);

inline bool is_font_description(int id) {
    return id >= font_family && id <= font_weight;
}

}  // namespace ui::attr
