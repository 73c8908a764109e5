// The texts of a task list row: its state, its schedule and its times.
#pragma once

#include <QString>
#include <cstdint>

namespace app {

QString state_text(int32_t state);
QString schedule_text(uint32_t interval_kind, uint32_t seconds);
// Local time "yyyy-MM-dd HH:mm:ss" of 100 ns ticks since 1970; empty for 0.
QString time_text(int64_t ticks);

}  // namespace app
