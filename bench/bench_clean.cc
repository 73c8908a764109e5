// The upkeep tasks at scale: a clean of a repository of 1 000 000 objects and
// 1 000 backups sharing most of them, and a compression pass over 1 GiB of
// mixed data beside liblzma's one-shot encoder on the same blocks.
#include <lzma.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <thread>

#include "src/base/local_time.h"
#include "src/config/installation_identity.h"
#include "src/crypto/sha.h"
#include "src/platform/interruption.h"
#include "src/repository/local_repo.h"
#include "src/repository/repository.h"
#include "src/store/lzma_codec.h"
#include "src/task/clean_settings.h"
#include "src/task/clean_task.h"
#include "src/content/repo_check.h"
#include "src/content/worker_count.h"
#include "src/task/compress_task.h"
#include "src/task/scheduler.h"
#include "tests/src/temp_dir.h"

namespace {

using namespace backup;

const rtl::U8String kMachine("100000001");

// Lets the bench's thread wait for one finished run: done turns true only on an Idle report that
// follows a Running one, so an Idle report from before the start cannot end the wait. on_state
// sets both flags and wait() reads done under the same mutex.
struct Idle : TaskListener {
    std::mutex m;
    std::condition_variable cv;
    bool done = false, running = false;
    void on_state(Task&, const TaskSnapshot& snapshot) override {
        std::lock_guard<std::mutex> lock(m);
        running |= snapshot.state == Task::Running;
        done |= running && snapshot.state == Task::Idle;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done; });
    }
};

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

long peak_rss_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // ru_maxrss is the peak so far, in KiB on Linux, so dividing by 1024 gives MiB; the figure
    // covers every bench run before it in this process.
    return u.ru_maxrss / 1024;
}

// Stores one made-up file object and returns its node. The id is the SHA-256 of the counter's
// eight bytes, not of the content, so each distinct n gives a distinct id while every object seals
// the same ten zero bytes of payload.
Node file_node(Repository& repo, uint64_t n) {
    Node node;
    node.type = kNodeFile, node.mode = 0644, node.mtime = 1;
    node.name = std::string("f").append(std::to_string(n));
    node.id = sha256(&n, sizeof n);
    uint8_t envelope[kHeaderSize + 16];
    const uint8_t payload[10] = {};
    size_t len = 0;
    STOWBOX_RAISE_FAILED(encode(envelope, payload, sizeof payload, sizeof payload, repo.cipher(),
                                node.id, false, len),
                         "cannot seal a made-up object");
    STOWBOX_RAISE_FAILED(repo.write_raw(envelope, len, node.id), "cannot store a made-up object");
    return node;
}

// Stores a folder's listing and returns a node whose id store_bytes fills in; children come by
// value, so the sort leaves the caller's list as it was.
Node folder_node(Repository& repo, const std::string& name, NodeList children) {
    children.sort(name_less);
    std::string listing;
    for (const Node& c : children) append_listing_line(listing, c);
    Node node;
    node.type = kNodeDir, node.mode = 0755, node.mtime = 1, node.name = name;
    repo.store_bytes(reinterpret_cast<const uint8_t*>(listing.data()), listing.size(), node.id);
    return node;
}

void bench_clean(const std::string& folder) {
    // These counts give 99 × 10000 + 1000 × 10 = 1,000,000 file objects; the 99 shared folders are
    // stored once and listed by every backup, while each backup adds its own folder and its own
    // root listing.
    constexpr int kSharedDirs = 99, kFilesPerDir = 10000, kBackups = 1000, kOwnFiles = 10;
    auto started = std::chrono::steady_clock::now();
    uint64_t next = 0;
    {
        auto repo = open_repository(file_locator(folder), false);
        Repository& ex = *repo;
        NodeList shared;
        for (int d = 0; d < kSharedDirs; ++d) {
            NodeList files;
            for (int f = 0; f < kFilesPerDir; ++f) files.push_back(file_node(ex, next++));
            shared.push_back(
                folder_node(ex, std::string("d").append(std::to_string(d)), std::move(files)));
        }
        const std::time_t now = std::time(nullptr);
        for (int b = 0; b < kBackups; ++b) {
            NodeList own;
            for (int f = 0; f < kOwnFiles; ++f) own.push_back(file_node(ex, next++));
            // A copy of the shared nodes only: their folders are not stored again, just listed in
            // this backup's root.
            NodeList top = shared;
            top.push_back(
                folder_node(ex, std::string("own").append(std::to_string(b)), std::move(own)));
            BackupInfo info(kFieldAll);
            info.device = kMachine, info.path = std::string("/data");
            // Half of them old enough to expire.
            info.time = local_time_of(now - (b < kBackups / 2 ? 400 : 1) * 86400 + b);
            info.root = folder_node(ex, "data", std::move(top));
            STOWBOX_RAISE_FAILED(ex.add_backup(info), "cannot add a made-up backup");
        }
        ex.commit();
        IdList objects;
        STOWBOX_RAISE_FAILED(ex.list_objects(objects), "cannot list the objects");
        std::printf("built %zu objects and %d backups in %.1f s\n", objects.size(), kBackups,
                    seconds_since(started));
    }
    RepoCleanTask clean(own_clean_policy({3, 604800}));
    clean.repo = open_repository(file_locator(folder), false);
    Idle window;
    // Held in a named local so the subscription lasts until the function returns, past the wait
    // and the reads of outcome.
    const TaskEvents::Subscription followed = clean.subscribe(window);
    clean.interval = Task::Interval{};
    clean.start();
    // Blocks until the clean has gone Running and then Idle; result and outcome are read only
    // after that.
    window.wait();
    const CleanOutcome& o = clean.outcome;
    std::printf("clean: result %d, expired %zu backups, %llu reachable, %llu removed\n",
                clean.result, o.expired.size(), static_cast<unsigned long long>(o.reachable),
                static_cast<unsigned long long>(o.removed));
    std::printf("  expiry %.2f s, mark %.2f s, sweep %.2f s\n", o.expire_seconds, o.mark_seconds,
                o.sweep_seconds);
    // Memory per reachable id, e.g. 48,000,000 reachable bytes over 1,000,000 ids prints 48.0, the
    // stated goal.
    std::printf("  reachable set: %.1f bytes per id (goal: at most 48)\n",
                static_cast<double>(o.reachable_bytes) / static_cast<double>(o.reachable));
    std::printf("  peak resident memory so far: %ld MiB\n", peak_rss_mib());
}

// Builds size bytes of repeatable test data: seed 5 gives the same bytes on every run, laid out in
// 4 MiB stripes of text, text, random bytes and zeros, the last stripe cut short at size.
std::vector<uint8_t> mixed_gib(size_t size = size_t{1} << 30) {
    std::vector<uint8_t> data(size);
    std::mt19937_64 gen(5);
    static const char* words[] = {"backup ", "repository ", "the ", "of ",
                                  "block ",  "index ",      "\n",   "stowbox "};
    for (size_t at = 0; at < data.size(); at += 4 << 20) {
        const size_t end = std::min(data.size(), at + (4 << 20));
        // 4 << 20 equals 1 << 22, so at >> 22 is the stripe's index: the stripe at 8 MiB is index
        // 2, random, and the one at 16 MiB is index 4, text again.
        const int kind = static_cast<int>((at >> 22) % 4);  // text, text, random, zeros
        for (size_t i = at; i < end;) {
            if (kind < 2) {
                // A word is copied byte by byte and dropped where the stripe ends; the next stripe
                // starts with a new word.
                for (const char* c = words[gen() % 8]; *c && i < end; ++c)
                    data[i++] = static_cast<uint8_t>(*c);
            } else if (kind == 2) {
                data[i++] = static_cast<uint8_t>(gen());
            } else {
                data[i++] = 0;
            }
        }
    }
    return data;
}

// One backup of `data` as the file "mixed" in a fresh repository folder.
RepoPtr stored_backup(const std::string& folder, const std::string& name,
                      const std::vector<uint8_t>& data) {
    // Each call makes its own repository folder under folder, while the file it stores is
    // folder/mixed, which bench_compress writes before calling.
    const std::string repo_folder = folder + "/" + name;
    std::filesystem::create_directories(repo_folder);
    auto repo = open_repository(file_locator(repo_folder), false, FolderUse::create);
    Node file;
    file.type = kNodeFile, file.mode = 0644, file.name = std::string("mixed");
    MappedFile mapped;
    STOWBOX_RAISE_FAILED(mapped.open(folder + "/mixed", false), "cannot open " + folder + "/mixed");
    // Stores data.size() bytes from the mapped file and sets file.id; the backup's root is then a
    // one-line listing naming that file.
    repo->store_file(mapped, data.size(), file.id);
    BackupInfo info(kFieldAll);
    info.device = kMachine, info.path = std::string("/mixed"),
    info.time = local_time_of(std::time(nullptr));
    std::string listing;
    append_listing_line(listing, file);
    info.root.type = kNodeDir, info.root.name = std::string("mixed");
    repo->store_bytes(reinterpret_cast<const uint8_t*>(listing.data()), listing.size(),
                      info.root.id);
    STOWBOX_RAISE_FAILED(repo->add_backup(info), "cannot add the mixed backup");
    repo->commit();
    return repo;
}

double compress_seconds(const RepoPtr& repo) {
    CompressTask compress;
    compress.repo = repo;
    Idle window;
    const TaskEvents::Subscription followed = compress.subscribe(window);
    const auto started = std::chrono::steady_clock::now();
    compress.start();
    window.wait();
    return seconds_since(started);
}

// The compression pass and the check's re-hashing, each with one worker and
// with one per online core (`bench_clean compress [MiB]`, default 1024).
void bench_compress(const std::string& folder, size_t mib) {
    const std::vector<uint8_t> data = mixed_gib(mib << 20);
    {
        // The data goes to disk first because stored_backup maps folder/mixed rather than taking
        // the vector.
        std::FILE* f = std::fopen((folder + "/mixed").c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    // Ceiling: the object compressor alone on the same 4 MiB blocks.
    auto started = std::chrono::steady_clock::now();
    size_t packed_total = 0;
    std::vector<uint8_t> out(4 << 20);
    for (size_t at = 0; at < data.size(); at += 4 << 20) {
        // The output budget is one byte under the input, so ok means the block shrank; a block
        // that does not shrink counts at its full 4 MiB.
        size_t n = out.size() - 1;
        uint8_t props[5];
        if (lzma::compress(data.data() + at, 4 << 20, out.data(), n, props) == lzma::Result::ok)
            packed_total += n;
        else
            packed_total += 4 << 20;
    }
    const double ceiling = seconds_since(started);
    const double mb = static_cast<double>(data.size()) / 1e6;
    const unsigned wide = online_cores();
    double rate[2] = {}, check_rate[2] = {};
    // Two rounds, one worker and then online_cores() workers, each storing the data into a folder
    // named after its worker count, e.g. repo1 and repo8 on eight cores.
    for (int i = 0; i < 2; ++i) {
        const unsigned workers = i == 0 ? 1 : wide;
        set_worker_count(workers);
        const RepoPtr repo = stored_backup(folder, "repo" + std::to_string(workers), data);
        const double pass = compress_seconds(repo);
        IdList objects;
        STOWBOX_RAISE_FAILED(repo->list_objects(objects), "cannot list the objects");
        uint64_t stored = 0;
        // The second member of object_size is summed as the stored size, so the ratio printed
        // compares all stored objects with the original bytes.
        for (const Id& id : objects) stored += repo->object_size(id).second;
        rate[i] = mb / pass;
        std::printf("compression pass, %u worker(s), %zu MiB of mixed data: %.1f MB/s, "
                    "stored/original %.3f\n",
                    workers, mib, rate[i],
                    static_cast<double>(stored) / static_cast<double>(data.size()));
        started = std::chrono::steady_clock::now();
        // The check's rate is its report.bytes in MB over its own wall time, timed after the
        // compression pass.
        const CheckReport report = RepoCheck(*repo, {false, workers}).run();
        check_rate[i] = static_cast<double>(report.bytes) / 1e6 / seconds_since(started);
        std::printf("check re-hashing, %u worker(s): %.1f MB/s (%s)\n", workers, check_rate[i],
                    report.sound() ? "sound" : "PROBLEMS");
    }
    set_worker_count(0);
    std::printf("  ceiling (liblzma one-shot, same blocks and parameters, one core): %.1f MB/s, "
                "ratio %.3f\n",
                mb / ceiling, static_cast<double>(packed_total) / static_cast<double>(data.size()));
    // Scaling is the wide round's rate over the one-worker round's, e.g. 40 MB/s against 8 MB/s
    // prints 5.00x.
    std::printf("scaling on %u cores: compression %.2fx, check %.2fx (goal >= 6x on 8 cores)\n",
                wide, rate[1] / rate[0], check_rate[1] / check_rate[0]);
}

// How long a stop takes to end the compression of one 4 MiB block (goal:
// well under a second), asked at several points inside the block.
void bench_stop_latency() {
    const std::vector<uint8_t> data = mixed_gib(4 << 20);  // one block of text
    std::vector<uint8_t> out(4 << 20);
    double worst = 0;
    for (const int after_ms : {50, 200, 400, 800}) {
        std::atomic<bool> stop{false};
        std::chrono::steady_clock::time_point asked{};
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
            asked = std::chrono::steady_clock::now();
            stop = true;
        });
        // The scope lives through the compress call below, its predicate reading the flag the
        // stopper sets.
        const InterruptionScope scope([&] { return stop.load(); });
        size_t n = out.size() - 1;
        uint8_t props[5];
        const lzma::Result r = lzma::compress(data.data(), 4 << 20, out.data(), n, props);
        const auto ended = std::chrono::steady_clock::now();
        // Joining before reading asked makes the stopper's write of it visible here; if compress
        // finished first, the join still waits out the sleep.
        stopper.join();
        // A block that finished before the request counts as 0, so only stopped runs can raise the
        // worst figure.
        const double latency =
            r == lzma::Result::stopped ? std::chrono::duration<double>(ended - asked).count() : 0;
        worst = std::max(worst, latency);
        std::printf("stop after %d ms: %s, ended %.3f s after the request\n", after_ms,
                    r == lzma::Result::stopped ? "stopped" : "finished first", latency);
    }
    std::printf("worst stop latency inside a block: %.3f s (goal < 1 s)\n", worst);
}

}  // namespace

int main(int argc, char** argv) {
    set_installation_identity({rtl::U8String("bench"), kMachine, InstallationKey{9}});
    Scheduler scheduler;
    backup::test::TempDir scratch("stowbox-bench");
    // With no argument all three benches run; a word other than all, clean, compress or stop runs
    // none and still returns 0.
    const std::string which = argc > 1 ? argv[1] : "all";
    if (which == "all" || which == "clean") {
        std::filesystem::create_directories(scratch.path() + "/clean");
        bench_clean(scratch.path() + "/clean");
    }
    if (which == "all" || which == "compress")
        bench_compress(scratch.path(), argc > 2 ? std::stoul(argv[2]) : 1024);
    if (which == "all" || which == "stop") bench_stop_latency();
    return 0;
}
