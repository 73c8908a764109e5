#include "tests/sim/neighbour_room.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace backup::test {
namespace {

// A machine's defaults: no collection below 128 entries, 512 kept for five
// seconds, never more than 1024.
constexpr long kMachineThresholds[3] = {128, 512, 1024};

std::string threshold_file(int level) {
    return "/proc/sys/net/ipv4/neigh/default/gc_thresh" + std::to_string(level + 1);
}

std::string read_threshold(int level) {
    std::ifstream in(threshold_file(level));
    std::string value;
    if (!(in >> value)) throw std::runtime_error("cannot read " + threshold_file(level));
    return value;
}

void write_threshold(int level, const std::string& value) {
    std::ofstream out(threshold_file(level));
    out << value << "\n";
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + threshold_file(level));
}

}  // namespace

NeighbourRoom::NeighbourRoom(int hosts) {
    for (int level = 0; level < 3; ++level) saved_[level] = read_threshold(level);
    // Highest first, so the three never cross on the way.
    for (int level = 2; level >= 0; --level) {
        const long wanted = std::max(std::stol(saved_[level]), kMachineThresholds[level] * hosts);
        write_threshold(level, std::to_string(wanted));
    }
}

NeighbourRoom::~NeighbourRoom() {
    try {
        for (int level = 0; level < 3; ++level) write_threshold(level, saved_[level]);
    } catch (...) {
        // the larger table stays; it harms nothing
    }
}

}  // namespace backup::test
