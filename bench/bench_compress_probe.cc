// How often the compression probe is wrong: every 4 MiB block of the files
// under a folder is probed and also compressed in full at level 9, as the
// compress pass did before the probe. Prints, per kind of file (by
// extension), how many blocks the probe skipped that level 9 would have
// shrunk (and by how much), how many it sent to level 9 for nothing, and the
// time each decision took.
//   bench_compress_probe FOLDER [THREADS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/store/lzma_codec.h"
#include "src/store/lzma_probe.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBlock = 4 << 20;

// Counts for one block, one file or one extension; add sums every field, so a kind's row is the
// sum of its files' blocks.
struct Tally {
    uint64_t blocks = 0, bytes = 0;
    uint64_t agreed = 0;
    uint64_t skipped_but_shrinks = 0, bytes_missed = 0;  // level 9 would have saved these
    uint64_t tried_for_nothing = 0;
    uint64_t shrinks_over_2_percent_skipped = 0;
    // Seconds are summed per block across threads, so the totals are CPU time, not the run's wall
    // time.
    double probe_seconds = 0, full_seconds = 0;
    void add(const Tally& o) {
        blocks += o.blocks, bytes += o.bytes, agreed += o.agreed;
        skipped_but_shrinks += o.skipped_but_shrinks, bytes_missed += o.bytes_missed;
        tried_for_nothing += o.tried_for_nothing;
        shrinks_over_2_percent_skipped += o.shrinks_over_2_percent_skipped;
        probe_seconds += o.probe_seconds, full_seconds += o.full_seconds;
    }
};

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

Tally judge(const std::vector<uint8_t>& block) {
    Tally t;
    t.blocks = 1, t.bytes = block.size();
    auto started = Clock::now();
    const bool worth = backup::lzma::worth_compressing(block.data(), block.size());
    t.probe_seconds = since(started);
    std::vector<uint8_t> out(block.size());
    size_t n = block.size() - 1;
    uint8_t props[backup::lzma::kPropertiesSize];
    started = Clock::now();
    // An empty block counts as not shrinking without calling compress; otherwise ok means the
    // output fitted the budget one byte under the block's size, so the full pass saved at least
    // one byte.
    const bool shrinks =
        !block.empty() && backup::lzma::compress(block.data(), block.size(), out.data(), n,
                                                 props) == backup::lzma::Result::ok;
    t.full_seconds = since(started);
    if (worth == shrinks) ++t.agreed;
    if (!worth && shrinks) {
        ++t.skipped_but_shrinks;
        // What the full pass would have saved, e.g. a 4,194,304-byte block packed to 4,000,000
        // misses 194,304.
        t.bytes_missed = block.size() - n;
        // More than 2 % means saved × 50 > size: for a full 4 MiB block, at least 83,887 bytes.
        if ((block.size() - n) * 50 > block.size()) ++t.shrinks_over_2_percent_skipped;
    }
    if (worth && !shrinks) ++t.tried_for_nothing;
    return t;
}

std::string kind_of(const std::filesystem::path& p) {
    const std::string ext = p.extension().string();
    // std::filesystem keeps the dot and the case, so ".JPG" and ".jpg" are tallied as two kinds.
    return ext.empty() ? "(none)" : ext;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [THREADS]\n", argv[0]);
        return 2;
    }
    // hardware_concurrency may return 0; the loop below still starts at least one thread.
    const unsigned threads =
        argc > 2 ? static_cast<unsigned>(std::stoul(argv[2])) : std::thread::hardware_concurrency();
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(argv[1]))
        if (e.is_regular_file()) files.push_back(e.path());
    // Sorting fixes the order in which files are handed out, though which thread takes which file
    // still varies.
    std::sort(files.begin(), files.end());

    std::mutex mutex;
    std::map<std::string, Tally> by_kind;
    std::atomic<size_t> next{0};
    std::vector<std::thread> crew;
    for (unsigned i = 0; i < std::max(1u, threads); ++i)
        crew.emplace_back([&] {
            // Each thread takes the next unclaimed index from the shared atomic, so every file is
            // read by exactly one thread.
            for (size_t f = next++; f < files.size(); f = next++) {
                std::ifstream in(files[f], std::ios::binary);
                Tally file;
                std::vector<uint8_t> block(kBlock);
                // A short final read sets failbit, ending the loop after that block is judged; a
                // read of zero bytes breaks out before judging an empty block.
                while (in) {
                    in.read(reinterpret_cast<char*>(block.data()), kBlock);
                    const auto got = static_cast<size_t>(in.gcount());
                    if (got == 0) break;
                    // Cut to the bytes read so a file's last block is judged at its true size,
                    // then grown back for the next read.
                    block.resize(got);
                    file.add(judge(block));
                    block.resize(kBlock);
                }
                // The lock covers only the merge into by_kind, once per file.
                std::lock_guard<std::mutex> lock(mutex);
                by_kind[kind_of(files[f])].add(file);
            }
        });
    for (std::thread& t : crew) t.join();

    Tally all;
    std::printf("%-8s %8s %9s %8s %14s %10s %8s %9s %9s\n", "kind", "blocks", "MiB", "agreed",
                "skip,shrinks", "MiB lost", ">2% lost", "wasted", "probe/full");
    for (const auto& [kind, t] : by_kind) {
        all.add(t);
        // Rows come in std::map order, sorted by extension text; probe/full is the probe's time as
        // a share of the full pass's, 0 when none was measured.
        std::printf("%-8s %8llu %9.1f %8llu %14llu %10.2f %8llu %9llu %9.4f\n", kind.c_str(),
                    static_cast<unsigned long long>(t.blocks), static_cast<double>(t.bytes) / 1048576,
                    static_cast<unsigned long long>(t.agreed),
                    static_cast<unsigned long long>(t.skipped_but_shrinks),
                    static_cast<double>(t.bytes_missed) / 1048576,
                    static_cast<unsigned long long>(t.shrinks_over_2_percent_skipped),
                    static_cast<unsigned long long>(t.tried_for_nothing),
                    t.full_seconds > 0 ? t.probe_seconds / t.full_seconds : 0.0);
    }
    // The percentage is guarded so a folder with no data prints 0 rather than dividing by zero.
    std::printf("all: %llu blocks, %.1f MiB; probe wrong on %llu (%.2f %%): %llu skipped that "
                "level 9 shrinks (%.2f MiB, %llu by more than 2 %%), %llu sent to level 9 for "
                "nothing; probe %.2f s, level 9 %.2f s (CPU)\n",
                static_cast<unsigned long long>(all.blocks), static_cast<double>(all.bytes) / 1048576,
                static_cast<unsigned long long>(all.blocks - all.agreed),
                all.blocks ? 100.0 * static_cast<double>(all.blocks - all.agreed) /
                                 static_cast<double>(all.blocks)
                           : 0.0,
                static_cast<unsigned long long>(all.skipped_but_shrinks),
                static_cast<double>(all.bytes_missed) / 1048576,
                static_cast<unsigned long long>(all.shrinks_over_2_percent_skipped),
                static_cast<unsigned long long>(all.tried_for_nothing), all.probe_seconds,
                all.full_seconds);
    return 0;
}
