// Console output of Google Benchmark plus one line per figure that names
// its ceiling: "figure: X MB/s = P% of ceiling (Y MB/s)".
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Each pair: (figure, ceiling) by benchmark name.
    explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs)
        : pairs_(std::move(pairs)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // Bytes when a benchmark counts them, else items.
            for (const char* counter : {"items_per_second", "bytes_per_second"}) {
                const auto it = r.counters.find(counter);
                if (it != r.counters.end()) rates_[r.benchmark_name()] = it->second.value;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-44s %14s %14s %8s\n", "figure / ceiling", "figure", "ceiling", "ratio");
        for (const auto& [figure, ceiling] : pairs_) {
            if (!rates_.count(figure) || !rates_.count(ceiling)) continue;
            const double f = rates_[figure], c = rates_[ceiling];
            std::printf("%-44s %14.1f %14.1f %7.1f%%\n", (figure + " / " + ceiling).c_str(),
                        scaled(f), scaled(c), 100.0 * f / c);
        }
        std::printf("(rates in millions of bytes, or of items, per second)\n");
    }

  private:
    static double scaled(double v) { return v / 1e6; }

    std::vector<std::pair<std::string, std::string>> pairs_;
    std::map<std::string, double> rates_;
};

inline int run(int argc, char** argv, std::vector<std::pair<std::string, std::string>> pairs) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
