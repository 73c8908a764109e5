/*
 * Picks the first step whose bound the byte count lies under and prints count / unit with that
 * step's format.
 */
#include "src/browse/size_format.h"

#include <cstdio>

namespace backup {
namespace {

struct Step {
    uint64_t bound;
    bool inclusive;  // the bound itself still belongs to this step
    double unit;
    const char* format;
};

constexpr double kK = 1024.0, kM = kK * 1024, kG = kM * 1024, kT = kG * 1024;

constexpr Step kSteps[] = {
    {10235, false, kK, "%.2fK"},          {102349, false, kK, "%.1fK"},
    {1023488, false, kK, "%.0fK"},        {10480517, false, kM, "%.2fM"},
    {104805171, false, kM, "%.1fM"},      {1048051712, false, kM, "%.0fM"},
    {10732049530, true, kG, "%.2fG"},     {107320495308, true, kG, "%.1fG"},
    {1073204953087, true, kG, "%.0fG"},   {10989618719620, true, kT, "%.2fT"},
    {109896187196210, true, kT, "%.1fT"},
};

}  // namespace

std::string format_size(uint64_t bytes) {
    char text[48];
    // Counts from 1000 to 1023 already use K, e.g. 1000 gives "0.98K".
    if (bytes < 1000) {
        std::snprintf(text, sizeof text, "%lluB", static_cast<unsigned long long>(bytes));
        return text;
    }
    for (const Step& step : kSteps) {
        if (bytes < step.bound || (step.inclusive && bytes == step.bound)) {
            std::snprintf(text, sizeof text, step.format, static_cast<double>(bytes) / step.unit);
            return text;
        }
    }
    // Anything past the last bound prints whole terabytes.
    std::snprintf(text, sizeof text, "%.0fT", static_cast<double>(bytes) / kT);
    return text;
}

}  // namespace backup
