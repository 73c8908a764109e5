// Pack throughput: put + commit of many envelopes, and loading a large index,
// each beside the plain file I/O of the same bytes.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "bench/ratio_reporter.h"
#include "src/base/exception.h"
#include "src/crypto/sha.h"
#include "src/store/pack.h"
#include "tests/src/temp_dir.h"

namespace {

using namespace backup;

// Distinct, repeatable ids: the SHA-256 of the eight bytes of i as they lie in memory.
Id nth_id(uint64_t i) {
    return sha256(&i, sizeof i);
}

// Makes count puts of one length-byte envelope into a new pack at base, with one commit after all
// of them.
void fill_pack(const std::string& base, int64_t count, int64_t length) {
    std::vector<uint8_t> envelope(static_cast<size_t>(length), 0x5a);
    ObjectPack pack;
    pack.open_pack(base, ObjectPack::Access::create);
    for (int64_t i = 0; i < count; ++i) {
        const Id id = nth_id(static_cast<uint64_t>(i));
        // The first bytes, up to 32, carry the id so that each envelope differs; the min keeps a
        // length under 32 inside the buffer.
        std::memcpy(envelope.data(), id.data(), std::min<size_t>(32, envelope.size()));
        STOWBOX_RAISE_FAILED(pack.put(id, envelope.data(), envelope.size()),
                             "the benchmark's setup");
    }
    pack.commit();
}

void BM_Pack_PutCommit(benchmark::State& state) {
    const int64_t count = state.range(0), length = state.range(1);
    for (auto _ : state) {
        state.PauseTiming();
        // A new empty folder for each iteration, made with timing paused.
        backup::test::TempDir dir;
        state.ResumeTiming();
        fill_pack(dir.path() + "/1", count, length);
    }
    state.SetItemsProcessed(state.iterations() * count);
    // Each object counts as slot_size(length) bytes, the space the pack gives it, so the rate
    // compares with the ceiling's writes of the same slots.
    state.SetBytesProcessed(state.iterations() * count * static_cast<int64_t>(slot_size(length)));
}

// Ceiling: writing the same slots with write() and one fsync.
void BM_Ceiling_SequentialWrite(benchmark::State& state) {
    const int64_t count = state.range(0), length = state.range(1);
    const size_t slot = slot_size(static_cast<uint64_t>(length));
    // At least 1 MiB per write, so 1,000,000 small slots go out as a few large writes rather than
    // one write each.
    std::vector<uint8_t> chunk(std::max<size_t>(slot, 1 << 20), 0x5a);
    const int64_t total = count * static_cast<int64_t>(slot);
    for (auto _ : state) {
        state.PauseTiming();
        backup::test::TempDir dir;
        state.ResumeTiming();
        const int fd = open((dir.path() + "/plain").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The last write is cut to what remains; a failing or zero-length write ends the loop.
        for (int64_t done = 0; done < total;) {
            const ssize_t n =
                write(fd, chunk.data(), std::min<int64_t>(chunk.size(), total - done));
            if (n <= 0) break;
            done += n;
        }
        fsync(fd);
        close(fd);
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetBytesProcessed(state.iterations() * total);
}

class LoadedIndex {
  public:
    // Built once, on first use, and shared by both index benchmarks.
    static LoadedIndex& instance() {
        static LoadedIndex index;
        return index;
    }
    std::string base() const { return dir_.path() + "/1"; }
    static constexpr int64_t kRecords = 1000000;

  private:
    // dir_ is constructed before this body runs, so base() already names a path inside it. The
    // pack holds 1,000,000 records of 48-byte envelopes.
    LoadedIndex() { fill_pack(base(), kRecords, 48); }
    backup::test::TempDir dir_;
};

void BM_Pack_IndexLoad(benchmark::State& state) {
    const std::string base = LoadedIndex::instance().base();
    for (auto _ : state) {
        ObjectPack pack;
        pack.open_pack(base, ObjectPack::Access::read_only);
        // A load that finds a different count marks the run as failed.
        if (pack.object_count() != LoadedIndex::kRecords) state.SkipWithError("wrong count");
        // Closing runs with timing paused, so only the open and the index load are timed.
        state.PauseTiming();
        pack.close_pack();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * LoadedIndex::kRecords);
}

// Ceiling: reading the index file (from the page cache, as the load does).
void BM_Ceiling_IndexRead(benchmark::State& state) {
    // The ".idx" file beside the pack base that LoadedIndex built.
    const std::string path = LoadedIndex::instance().base() + ".idx";
    std::vector<uint8_t> buf(1 << 20);
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY);
        uint64_t sum = 0;
        while (true) {
            const ssize_t n = read(fd, buf.data(), buf.size());
            if (n <= 0) break;
            // Adding up the last byte of each read makes the read results count as used.
            sum += buf[static_cast<size_t>(n) - 1];
        }
        close(fd);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * LoadedIndex::kRecords);
}

BENCHMARK(BM_Pack_PutCommit)
    ->Args({100000, 65536})
    ->Args({1000000, 48})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_Ceiling_SequentialWrite)
    ->Args({100000, 65536})
    ->Args({1000000, 48})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
// No fixed iteration count: the library repeats these runs, so after the first pass the files are
// in the page cache.
BENCHMARK(BM_Pack_IndexLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ceiling_IndexRead)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::run(argc, argv,
                      {{"BM_Pack_PutCommit/100000/65536/iterations:1",
                        "BM_Ceiling_SequentialWrite/100000/65536/iterations:1"},
                       {"BM_Pack_PutCommit/1000000/48/iterations:1",
                        "BM_Ceiling_SequentialWrite/1000000/48/iterations:1"},
                       {"BM_Pack_IndexLoad", "BM_Ceiling_IndexRead"}});
}
