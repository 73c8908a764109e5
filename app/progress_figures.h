// The figures of the progress dialog: times as hh:mm:ss, the time left
// estimated from the share of bytes done so far, the bar position out of
// 10000 and the throughput.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace app {

inline constexpr int kProgressRange = 10000;

// "%02d:%02d:%02d" (hours keep growing past 99).
QString clock_text(uint64_t seconds);
// The time left: (total - done) * elapsed / done, with total raised to done
// when done is larger; "--:--:--" while nothing is done or there is nothing
// to do.
QString remaining_text(uint64_t total_bytes, uint64_t done_bytes, uint64_t elapsed_seconds);
// done * 10000 / total (total raised to done); 0 when there is nothing to do.
int progress_position(uint64_t total_bytes, uint64_t done_bytes);
// Bytes per second in the size format, e.g. "1.50M/s"; empty before the
// first second.
QString speed_text(uint64_t done_bytes, uint64_t elapsed_seconds);
// "done / total" with both in the size format.
QString bytes_text(uint64_t done_bytes, uint64_t total_bytes);

// A run's byte rate from its progress samples, told only once it is steady:
// the first sample is the baseline (what came before it, such as the walk's
// start, does not count), and the rate is given after the samples span
// kSteadyMilliseconds and number kSteadySamples. Early figures swing wildly
// ("2 KB/s, 83 h left" in the first second).
class RateEstimate {
  public:
    static constexpr int64_t kSteadyMilliseconds = 5000;
    static constexpr int kSteadySamples = 3;

    // `now_ms` from a monotonic clock; a sample older than the last is ignored.
    void add(int64_t now_ms, uint64_t done_bytes);
    // Bytes per second since the baseline; nothing until steady.
    std::optional<double> rate() const;

  private:
    int samples_ = 0;
    int64_t first_ms_ = 0, last_ms_ = 0;
    uint64_t first_bytes_ = 0, last_bytes_ = 0;
};

}  // namespace app
