// Resources of type "UI": layouts under "layouts/" and pictures, compiled in
// with Qt's resource system under the prefix "UI".
#pragma once

#include <QByteArray>
#include <QStringView>
#include <optional>

namespace ui {

// The resource's bytes; the name is matched without regard to case.
std::optional<QByteArray> read_resource(QStringView name);

}  // namespace ui
