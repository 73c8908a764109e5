/*
 * Turns byte counts and elapsed seconds into the progress dialog's texts and bar position.
 * RateEstimate keeps a baseline sample and the latest one, and gives a byte rate only after enough
 * samples over enough time.
 */
#include "app/progress_figures.h"

#include <algorithm>

#include "src/browse/size_format.h"

namespace app {

QString clock_text(uint64_t seconds) {
    // E.g. 3725 seconds gives "01:02:05".
    return QString::asprintf("%02llu:%02llu:%02llu",
                             static_cast<unsigned long long>(seconds / 3600),
                             static_cast<unsigned long long>(seconds / 60 % 60),
                             static_cast<unsigned long long>(seconds % 60));
}

QString remaining_text(uint64_t total_bytes, uint64_t done_bytes, uint64_t elapsed_seconds) {
    // With done above total, total becomes done, so time left is zero and the bar full; e.g.
    // progress_position(0, 3) is 10000.
    const uint64_t total = std::max(total_bytes, done_bytes);
    if (total == 0 || done_bytes == 0) return QStringLiteral("--:--:--");
    // 128 bits: a large total times a long run must not wrap around.
    const unsigned __int128 left =
        static_cast<unsigned __int128>(total - done_bytes) * elapsed_seconds / done_bytes;
    return clock_text(static_cast<uint64_t>(left));
}

int progress_position(uint64_t total_bytes, uint64_t done_bytes) {
    const uint64_t total = std::max(total_bytes, done_bytes);
    if (total == 0) return 0;
    return static_cast<int>(static_cast<unsigned __int128>(done_bytes) * kProgressRange / total);
}

// Integer division: 1500 bytes over 2 seconds shows 750 bytes per second.
QString speed_text(uint64_t done_bytes, uint64_t elapsed_seconds) {
    if (elapsed_seconds == 0) return {};
    return QString::fromStdString(backup::format_size(done_bytes / elapsed_seconds)) +
           QStringLiteral("/s");
}

QString bytes_text(uint64_t done_bytes, uint64_t total_bytes) {
    return QString::fromStdString(backup::format_size(done_bytes)) + QStringLiteral(" / ") +
           QString::fromStdString(backup::format_size(total_bytes));
}

void RateEstimate::add(int64_t now_ms, uint64_t done_bytes) {
    if (samples_ == 0) {
        first_ms_ = now_ms;
        first_bytes_ = done_bytes;
    } else if (now_ms < last_ms_) {
        return;
    }
    last_ms_ = now_ms;
    // Clamping to the baseline keeps last minus first from wrapping below zero when a later count
    // is lower.
    last_bytes_ = std::max(done_bytes, first_bytes_);
    ++samples_;
}

std::optional<double> RateEstimate::rate() const {
    const int64_t span = last_ms_ - first_ms_;
    // E.g. samples at 0, 2500 and 5000 ms with 1000 and then 6000 bytes give 5000 bytes over 5000
    // ms, so 1000 bytes per second.
    if (samples_ < kSteadySamples || span < kSteadyMilliseconds) return std::nullopt;
    return static_cast<double>(last_bytes_ - first_bytes_) * 1000.0 / static_cast<double>(span);
}

}  // namespace app
