// Repository throughput: storing and restoring a 1 GiB file, and lookups and
// opening on a repository of 1 000 000 objects, each beside its ceiling.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "bench/ratio_reporter.h"
#include "src/base/exception.h"
#include "src/config/installation_identity.h"
#include "src/crypto/sha.h"
#include "src/repository/local_repo.h"
#include "src/repository/repository.h"
#include "tests/src/temp_dir.h"

namespace {

using namespace backup;

// 1 GiB: the size of the generated file and the byte count for every 1 GiB benchmark here.
constexpr uint64_t kFileSize = uint64_t{1} << 30;
// The object count of the "million" repository; BM_ExistsMillionObjects asks for twice as many
// ids.
constexpr int64_t kObjects = 1000000;

InstallationKey bench_key() {
    return InstallationKey{7, 7, 7};
}
const rtl::U8String kMachine("100000001");

backup::test::TempDir& scratch() {
    static backup::test::TempDir s("stowbox-bench");
    return s;
}

// Made once, on first use: 1 GiB of seeded random words, written 1 MiB at a time (2^17 words of 8
// bytes), which is 1024 writes.
const std::string& big_file() {
    static const std::string path = [] {
        const std::string p = scratch().path() + "/big";
        std::ofstream out(p, std::ios::binary);
        std::mt19937_64 gen(42);
        std::vector<uint64_t> chunk(1 << 17);
        for (uint64_t done = 0; done < kFileSize; done += chunk.size() * 8) {
            for (auto& w : chunk) w = gen();
            out.write(reinterpret_cast<const char*>(chunk.data()),
                      static_cast<std::streamsize>(chunk.size() * 8));
        }
        return p;
    }();
    return path;
}

std::unique_ptr<LocalRepo> open_repo(const std::string& name) {
    const std::string folder = scratch().path() + "/" + name;
    std::filesystem::create_directories(folder);
    // Only the first open of a folder may start its catalogue.
    const FolderUse use = has_catalogue(folder) ? FolderUse::open : FolderUse::create;
    // The key and machine name match the installation identity that main sets.
    return std::make_unique<LocalRepo>(file_locator(folder), false, bench_key(), kMachine, use);
}

// Set by each store and read by BM_RestoreToFile. The restore therefore needs a store benchmark to
// run before it, and the store benchmarks are registered earlier.
Id stored_id;

// Both store benchmarks use the "store" folder. The second runs after the first has stored the
// same file there, so it measures storing content the repository already holds.
void store_once(benchmark::State& state, bool again) {
    const std::string& file = big_file();
    auto repo = open_repo("store");
    for (auto _ : state) {
        // The file is mapped again in each iteration, inside the timed part.
        MappedFile f;
        STOWBOX_RAISE_FAILED(f.open(file, false), "the benchmark's setup");
        // The commit follows each store, so its cost is timed too.
        repo->store_file(f, kFileSize, stored_id);
        repo->commit();
    }
    (void)again;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileSize));
}

void BM_StoreFile_New(benchmark::State& state) {
    store_once(state, false);
}
void BM_StoreFile_Again(benchmark::State& state) {
    store_once(state, true);
}

// Ceiling: SHA-256 and AES-256-CBC of the same bytes on one core.
void BM_Ceiling_Sha256_Aes_1GiB(benchmark::State& state) {
    // One 4 MiB block is hashed and encrypted 256 times to make 1 GiB, so this ceiling measures
    // computation, not reading.
    std::vector<uint8_t> block(4 << 20), out(block.size());
    std::mt19937_64 gen(1);
    for (auto& b : block) b = static_cast<uint8_t>(gen());
    const uint8_t key[32] = {1}, iv[16] = {2};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx, EVP_aes_256_cbc(), key, iv, nullptr);
    // No padding: 4 MiB is a whole number of 16-byte AES blocks, so every byte is encrypted and
    // nothing is added.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        for (uint64_t done = 0; done < kFileSize; done += block.size()) {
            benchmark::DoNotOptimize(sha256(block.data(), block.size()));
            int n = 0;
            // Re-initialising with only the IV restarts the CBC chain for each block, keeping the
            // same key and cipher.
            EVP_EncryptInit_ex2(ctx, nullptr, nullptr, iv, nullptr);
            EVP_EncryptUpdate(ctx, out.data(), &n, block.data(), static_cast<int>(block.size()));
        }
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileSize));
}

// Ceiling of a second pass: the format hashes every byte twice (block id and
// content id), and nothing is encrypted or written.
void BM_Ceiling_ReadAndHashTwice_1GiB(benchmark::State& state) {
    const std::string& file = big_file();
    std::vector<uint8_t> buf(4 << 20);
    for (auto _ : state) {
        Sha256 running;
        const int fd = open(file.c_str(), O_RDONLY);
        ssize_t n = 0;
        // Each buffer is hashed alone and also fed to the running hash, giving the two hashes of
        // every byte that the comment above describes.
        while ((n = read(fd, buf.data(), buf.size())) > 0) {
            benchmark::DoNotOptimize(sha256(buf.data(), static_cast<size_t>(n)));
            running.update(buf.data(), static_cast<size_t>(n));
        }
        close(fd);
        benchmark::DoNotOptimize(running.finish());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileSize));
}

void BM_Ceiling_SequentialRead_1GiB(benchmark::State& state) {
    const std::string& file = big_file();
    std::vector<uint8_t> buf(4 << 20);
    for (auto _ : state) {
        const int fd = open(file.c_str(), O_RDONLY);
        // Reads until end of file or an error, discarding the bytes.
        while (read(fd, buf.data(), buf.size()) > 0) {
        }
        close(fd);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileSize));
}

void BM_RestoreToFile(benchmark::State& state) {
    auto repo = open_repo("store");
    const std::string target = scratch().path() + "/restored";
    for (auto _ : state) {
        MappedFile f;
        STOWBOX_RAISE_FAILED(f.open(target, true), "the benchmark's setup");
        // Writes the object stored as stored_id back into the mapped target; the flush that
        // follows is also timed.
        repo->restore_to_file(f, kFileSize, stored_id);
        f.flush();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileSize));
}

void BM_Ceiling_FileCopy_1GiB(benchmark::State& state) {
    const std::string target = scratch().path() + "/copied";
    for (auto _ : state) {
        std::filesystem::copy_file(big_file(), target,
                                   std::filesystem::copy_options::overwrite_existing);
        // The fsync is timed, so the copy's time includes getting the bytes to disk.
        const int fd = open(target.c_str(), O_RDONLY);
        fsync(fd);
        close(fd);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFileSize));
}

Id nth(uint64_t i) {
    return sha256(&i, sizeof i);
}

// Runs once per process. Both million-object benchmarks call it, but only the first call builds.
void build_million() {
    static bool built = false;
    if (built) return;
    auto repo = open_repo("million");
    // All 1,000,000 envelopes are the same 48 zero bytes, stored under the distinct ids nth(0) to
    // nth(999999) and committed once.
    uint8_t envelope[48] = {};
    for (int64_t i = 0; i < kObjects; ++i)
        STOWBOX_RAISE_FAILED(
            repo->write_raw(envelope, sizeof envelope, nth(static_cast<uint64_t>(i))),
            "the benchmark's setup");
    repo->commit();
    built = true;
}

long resident_bytes() {
    long pages = 0, resident = 0;
    // The second field of /proc/self/statm is the resident set in pages; it is converted to bytes
    // with the page size.
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Reports how much resident memory grew during the open, divided by the object count. A growth of
// 48,000,000 bytes gives 48 bytes per object. The value kept is the one from the last of the three
// iterations.
void BM_OpenMillionObjects(benchmark::State& state) {
    build_million();
    double per_object = 0;
    for (auto _ : state) {
        const long before = resident_bytes();
        auto repo = open_repo("million");
        per_object = static_cast<double>(resident_bytes() - before) / kObjects;
        state.PauseTiming();
        // The repository is closed with timing paused, so the next iteration opens it fresh.
        repo.reset();
        state.ResumeTiming();
    }
    state.counters["bytes_per_object"] = per_object;
    state.SetItemsProcessed(state.iterations() * kObjects);
}

void BM_ExistsMillionObjects(benchmark::State& state) {
    build_million();
    auto repo = open_repo("million");
    uint64_t i = 0;
    // Ids nth(0) to nth(999999) exist, while nth(1000000) to nth(1999999) were never written. i
    // therefore walks a million hits and then a million misses; for example, i = 1,500,000 asks
    // for an absent id.
    for (auto _ : state) benchmark::DoNotOptimize(repo->exists(nth(i++ % (2 * kObjects))));
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Ceiling_Sha256_Aes_1GiB)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Ceiling_SequentialRead_1GiB)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Ceiling_ReadAndHashTwice_1GiB)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_StoreFile_New)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_StoreFile_Again)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RestoreToFile)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Ceiling_FileCopy_1GiB)->Iterations(1)->Unit(benchmark::kSecond);
// Three opens, each timed in milliseconds.
BENCHMARK(BM_OpenMillionObjects)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExistsMillionObjects);

}  // namespace

int main(int argc, char** argv) {
    set_installation_identity({rtl::U8String("bench"), kMachine, bench_key()});
    // These names have no /real_time suffix, since none of these registrations asks for real time.
    return bench::run(
        argc, argv,
        {{"BM_StoreFile_New/iterations:1", "BM_Ceiling_Sha256_Aes_1GiB/iterations:1"},
         {"BM_StoreFile_Again/iterations:1", "BM_Ceiling_ReadAndHashTwice_1GiB/iterations:1"},
         {"BM_Ceiling_ReadAndHashTwice_1GiB/iterations:1",
          "BM_Ceiling_SequentialRead_1GiB/iterations:1"},
         {"BM_RestoreToFile/iterations:1", "BM_Ceiling_FileCopy_1GiB/iterations:1"}});
}
