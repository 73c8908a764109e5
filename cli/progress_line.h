// One progress line redrawn in place on a terminal (stderr), at most every
// 75 ms; nothing at all when stderr is not a terminal.
#pragma once

#include <chrono>
#include <string>

namespace cli {

class ProgressLine {
  public:
    ProgressLine();
    ~ProgressLine() { finish(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Redraws unless the last redraw is under 75 ms old (or `force`).
    void show(const std::string& text, bool force = false);
    // Clears the line so that normal output can follow.
    void finish();
    bool active() const { return enabled_; }

  private:
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// "12.3M" and friends, as the program shows sizes.
std::string size_text(uint64_t bytes);

}  // namespace cli
