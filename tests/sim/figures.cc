/*
 * Formats measured figures: `fixed` rounds a number to a given count of decimals, `spread` sorts
 * its own copy of the values and reports the minimum, median and maximum, and `Figures` gathers
 * titled rows into a Markdown table that `publish` writes to standard output and appends to the
 * report file when one is named.
 */
#include "tests/sim/figures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace backup::test {

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string spread(std::vector<double> values, int decimals) {
    if (values.empty()) return "none";
    std::sort(values.begin(), values.end());
    // For an even count this takes the upper middle value: {1, 2, 3, 4} gives index 2, so the
    // median is 3.
    return "min " + fixed(values.front(), decimals) + " / median " +
           fixed(values[values.size() / 2], decimals) + " / max " +
           fixed(values.back(), decimals);
}

std::string Figures::table() const {
    std::string text = "### " + title_ + "\n\n| figure | value |\n|---|---|\n";
    for (const auto& [what, value] : rows_) text += "| " + what + " | " + value + " |\n";
    return text;
}

void Figures::publish() const {
    const std::string text = table();
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    if (const char* file = std::getenv("STOWBOX_SIM_REPORT"); file != nullptr && *file)
        std::ofstream(file, std::ios::app) << text << "\n";
}

}  // namespace backup::test
