// The edge between the core's UTF-8 texts and Qt's. A path may hold bytes
// that are not UTF-8; they cross a QString as the lone surrogates
// U+DC80..U+DCFF and come back as the same bytes.
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "rtl/tstring.h"

namespace app {

inline QString qt_text(std::string_view utf8) {
    return QString::fromStdWString(rtl::from_utf8(utf8));
}

inline std::string core_text(const QString& text) {
    return rtl::to_utf8(text.toStdWString());
}

}  // namespace app
