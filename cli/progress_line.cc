/*
 * Draws one status line on stderr and overwrites it in place with a carriage return and
 * erase-to-end-of-line. It draws only when stderr is a terminal, which is checked once at
 * construction. show redraws at most once per 75 ms, unless forced or nothing is drawn yet, and
 * cuts the text to one less than the terminal width. finish erases the line so that ordinary
 * output starts on a clean line.
 */
#include "cli/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "src/browse/size_format.h"

namespace cli {
namespace {

size_t terminal_width() {
    winsize ws{};
    // If the size query fails, or reports a width of 10 columns or fewer, the width falls back to
    // 80.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 10) return ws.ws_col;
    return 80;
}

}  // namespace

std::string size_text(uint64_t bytes) {
    return backup::format_size(bytes);
}

ProgressLine::ProgressLine() : enabled_(isatty(STDERR_FILENO) != 0) {}

void ProgressLine::show(const std::string& text, bool force) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first redraw after construction or after finish always goes through, because drawn_ is
    // false then.
    if (!force && drawn_ && now - last_ < std::chrono::milliseconds(75)) return;
    last_ = now;
    std::string line = text;
    const size_t width = terminal_width() - 1;
    if (line.size() > width) line = line.substr(0, width);  // bytes, not columns: close enough
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressLine::finish() {
    if (!enabled_ || !drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace cli
