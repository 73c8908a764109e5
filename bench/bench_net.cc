// The LAN protocol on loopback: 1 GiB of real envelopes written to and read
// from a peer's repository over one connection, beside the same envelopes
// written to and read from a local folder and beside a plain TCP copy of the
// same bytes; the latency of one exists request beside a local lookup; and
// a backup of 1 GiB (eight files of 128 MiB) copied to a peer as the LAN
// replication and `sync --to` copy it, beside the same copy one object at a
// time (as before batching) and the copy into a local folder, and copied
// back from a peer both ways.
// Prints the machine's core count: the server verifies each envelope it is
// sent (decryption and hash), which competes with the client for the cores.
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.h"
#include "src/base/exception.h"
#include "src/config/installation_identity.h"
#include "src/crypto/sha.h"
#include "src/net/net_repo.h"
#include "src/net/net_server.h"
#include "src/repository/repository.h"
#include "src/store/object.h"
#include "src/sync/copy_backup.h"
#include "src/sync/envelope_copy.h"
#include "src/sync/repo_sync_task.h"
#include "src/sync/tree_copy.h"
#include "src/task/scheduler.h"
#include "src/task/task_runner.h"
#include "tests/src/temp_dir.h"

namespace {

using namespace backup;
namespace asio = boost::asio;

// Each of the 256 envelopes seals one block of kBlockSize plaintext. total_bytes counts the sealed
// lengths, so the reported throughput is of envelope bytes as stored and sent, not of the
// plaintext.
constexpr size_t kEnvelopes = 256;  // of 4 MiB: 1 GiB
// The same key goes into the server's credentials, the client's, and the installation identity set
// in main. The envelopes are sealed with a cipher derived from it, so the server's check of each
// envelope relies on all of them matching.
const InstallationKey kKey{9, 9, 9};
const rtl::U8String kMachine("100000001");

// One scratch folder for the whole process, made on first use; every repository below is a
// subfolder of it.
backup::test::TempDir& scratch() {
    static backup::test::TempDir s("stowbox-bench");
    return s;
}

struct Envelope {
    Id id;
    std::vector<uint8_t> bytes;
};

// Random content, sealed as a backup seals it (the server checks that).
const std::vector<Envelope>& envelopes() {
    // Built once, on the first call. The write and copy benchmarks call envelopes() before their
    // timed loops, so the sealing is never timed.
    static const std::vector<Envelope> all = [] {
        const RepoCipher cipher = derive_cipher(kKey);
        // A fixed seed gives the same content, and so the same ids, on every run.
        std::mt19937_64 gen(5);
        // One plaintext buffer is reused for every envelope; each id is the SHA-256 of the
        // plaintext before sealing.
        std::vector<uint64_t> content(kBlockSize / 8);
        std::vector<Envelope> out(kEnvelopes);
        for (Envelope& e : out) {
            for (auto& w : content) w = gen();
            const auto* plain = reinterpret_cast<const uint8_t*>(content.data());
            e.id = sha256(plain, kBlockSize);
            // Sized to the largest envelope first, then cut to the length that encode reports in
            // n.
            e.bytes.resize(kMaxEnvelope);
            size_t n = 0;
            STOWBOX_RAISE_FAILED(
                encode(e.bytes.data(), plain, kBlockSize, kBlockSize, cipher, e.id, false, n),
                "the benchmark's setup");
            e.bytes.resize(n);
        }
        return out;
    }();
    return all;
}

int64_t total_bytes() {
    int64_t n = 0;
    for (const Envelope& e : envelopes()) n += static_cast<int64_t>(e.bytes.size());
    return n;
}

// Each call with a new name gives an empty repository, with the folder's permissions narrowed to
// the owner before it is opened.
RepoPtr new_folder(const std::string& name) {
    const std::string folder = scratch().path() + "/" + name;
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    return open_repository(file_locator(folder), false, FolderUse::create);
}

net::NetServer& server() {
    static net::NetServer the_server;
    return the_server;
}

// The peer: the default repository of this process, served on a free port.
RepoPtr& peer() {
    // Built once. The first call makes this folder the default repository and starts the server,
    // so every later connect reaches it until connect_fresh switches the default.
    static RepoPtr repo = [] {
        RepoPtr r = new_folder("peer");
        set_default_locator(r->locator());
        net::NetServerConfig config;
        config.port = 0;
        config.credentials = {rtl::U8String("200000002"), kKey, rtl::U8String("bench")};
        // Port 0 asks the system for a free port; server().port() reports the one chosen.
        if (server().start(config) != ok) std::abort();
        return r;
    }();
    return repo;
}

std::shared_ptr<Repository> connect() {
    // Called for its side effect: the first connection starts the server before its port is read.
    peer();
    // The client's machine name differs from the server's, but both use the same key.
    return open_net_repository("127.0.0.1", server().port(),
                               {kMachine, kKey, rtl::U8String("bench")});
}

void write_all(benchmark::State& state, Repository& to) {
    // Each pass writes all 256 envelopes and then commits, so the commit's cost falls inside the
    // timed loop.
    for (auto _ : state) {
        for (const Envelope& e : envelopes())
            STOWBOX_RAISE_FAILED(to.write_raw(e.bytes.data(), e.bytes.size(), e.id),
                                 "the benchmark's setup");
        to.commit();
    }
    state.SetBytesProcessed(state.iterations() * total_bytes());
}

// Reads back the ids that write_all stored. Benchmarks run in registration order, so each read
// benchmark runs after the write benchmark for the same repository, and the objects are already
// there.
void read_all(benchmark::State& state, Repository& from) {
    std::vector<uint8_t> buffer(kMaxEnvelope);
    for (auto _ : state) {
        for (const Envelope& e : envelopes()) {
            uint64_t length = buffer.size();
            // The buffer has room for the largest envelope, so any stored envelope fits.
            from.read_raw(buffer.data(), length, e.id);
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * total_bytes());
}

RepoPtr& local() {
    static RepoPtr repo = new_folder("local");
    return repo;
}

void BM_Local_WriteRaw_1GiB(benchmark::State& state) {
    envelopes();
    write_all(state, *local());
}
void BM_Net_WriteRaw_1GiB(benchmark::State& state) {
    envelopes();
    const auto net = connect();
    write_all(state, *net);
}
void BM_Local_ReadRaw_1GiB(benchmark::State& state) {
    read_all(state, *local());
}
void BM_Net_ReadRaw_1GiB(benchmark::State& state) {
    const auto net = connect();
    read_all(state, *net);
}

// The same bytes through a loopback socket to a thread that reads them.
void BM_Ceiling_TcpCopy_1GiB(benchmark::State& state) {
    envelopes();
    asio::io_context io;
    // The acceptor listens from construction on a loopback port the system chooses. The client's
    // connect below can therefore complete before the reader thread reaches accept.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    for (auto _ : state) {
        // One new connection per iteration. The thread accepts one socket and reads exactly each
        // envelope's length in turn, so it takes the same bytes, in the same sizes, that the loop
        // below writes.
        std::thread reader([&] {
            asio::ip::tcp::socket s = acceptor.accept();
            std::vector<uint8_t> buffer(kMaxEnvelope);
            for (const Envelope& e : envelopes())
                asio::read(s, asio::buffer(buffer.data(), e.bytes.size()));
        });
        asio::ip::tcp::socket s(io);
        s.connect(acceptor.local_endpoint());
        for (const Envelope& e : envelopes()) asio::write(s, asio::buffer(e.bytes));
        // Joining makes the iteration's time include the reader receiving the last byte, not only
        // the writes returning.
        reader.join();
    }
    state.SetBytesProcessed(state.iterations() * total_bytes());
}

void exists_loop(benchmark::State& state, Repository& repo) {
    uint64_t i = 0;
    // Cycles through the 256 ids. Each of them was written by the write benchmark registered
    // earlier for the same repository.
    for (auto _ : state) benchmark::DoNotOptimize(repo.exists(envelopes()[i++ % kEnvelopes].id));
    state.SetItemsProcessed(state.iterations());
}

void BM_Local_Exists(benchmark::State& state) {
    exists_loop(state, *local());
}
void BM_Net_Exists(benchmark::State& state) {
    const auto net = connect();
    exists_loop(state, *net);
}

// ---- a backup copied -------------------------------------------------------------------------

constexpr size_t kFiles = 8;
// 32 blocks of kBlockSize per file; eight files make 256 blocks, the same count as kEnvelopes.
constexpr size_t kBlocksPerFile = 32;  // 8 x 128 MiB

// The backup that every copy benchmark copies: the folder holding it, the backup's id, and the
// byte count reported as processed.
struct SourceBackup {
    RepoPtr repo;
    Id id;
    int64_t bytes = 0;  // stored envelope bytes
};

// The content is random, so nothing compresses and nothing is shared.
const SourceBackup& source_backup() {
    static const SourceBackup made = [] {
        SourceBackup b;
        b.repo = new_folder("source");
        // A fixed seed, so the backup's objects and ids are the same on every run.
        std::mt19937_64 gen(11);
        std::vector<uint64_t> block(kBlockSize / 8);
        std::string listing;
        std::vector<Node> files;
        for (size_t f = 0; f < kFiles; ++f) {
            // whole hashes the file's full content to give the node's id, while each block is
            // stored on its own and its id appended to ids.
            Sha256 whole;
            std::string ids;
            for (size_t i = 0; i < kBlocksPerFile; ++i) {
                for (auto& w : block) w = gen();
                const auto* bytes = reinterpret_cast<const uint8_t*>(block.data());
                whole.update(bytes, kBlockSize);
                Id leaf;
                b.repo->store_bytes(bytes, kBlockSize, leaf);
                // ids becomes the file's index: 32 leaf ids back to back, Id::kBytes each. It is
                // stored with put_object under the whole-file id and with the file's full length.
                ids.append(reinterpret_cast<const char*>(leaf.data()), Id::kBytes);
            }
            Node n;
            n.type = kNodeFile, n.mode = 0644, n.name = "file" + std::to_string(f);
            n.id = whole.finish();
            b.repo->put_object(reinterpret_cast<const uint8_t*>(ids.data()), ids.size(),
                               kBlockSize * kBlocksPerFile, n.id);
            files.push_back(n);
        }
        // The root's listing has one line per file and is stored as its own object; its id becomes
        // the root node's id.
        for (const Node& n : files) append_listing_line(listing, n);
        BackupInfo info(kFieldAll);
        info.device = kMachine, info.path = "/bench", info.time = "2030-01-01 00:00:00";
        info.root.type = kNodeDir, info.root.mode = 0755, info.root.name = "bench";
        b.repo->store_bytes(reinterpret_cast<const uint8_t*>(listing.data()), listing.size(),
                            info.root.id);
        // add_backup fills info.id, which is read after the commit as the id of the backup to
        // copy.
        if (b.repo->add_backup(info) != ok) std::abort();
        b.repo->commit();
        b.id = info.id;
        IdList all;
        STOWBOX_RAISE_FAILED(b.repo->list_objects(all), "the benchmark's setup");
        // Sums the stored length of every object in the folder, so the throughput counts what a
        // copy moves.
        for (const Id& id : all) b.bytes += static_cast<int64_t>(stored_length(*b.repo, id));
        return b;
    }();
    return made;
}

Scheduler& scheduler() {
    // One scheduler for the process, constructed on first use.
    static Scheduler s;
    return s;
}

// Runs `work` as a task's item, on its worker thread (stop checks, progress).
void as_task(const std::function<Status(TaskEx&)>& work) {
    // A minimal TaskEx with a name and a default interval, so that a piece of work can run as a
    // task item.
    struct Holder : TaskEx {
        Holder() : TaskEx("bench", Interval{}) {}
    } holder;
    scheduler();
    // Starts as failed, so an item that never ran also aborts.
    Status status = failed;
    holder.queue_item([&] { status = work(holder); });
    // Any failure, either of the run or of the work, aborts the program rather than report a time
    // for an incomplete copy.
    if (run_and_wait(holder, nullptr) != ok || status != ok) std::abort();
}

// A fresh, empty peer: the server serves whatever the default repository is
// when a connection opens.
std::shared_ptr<Repository> connect_fresh(const std::string& name) {
    // Ensures the server is running before the default is switched. The returned connection stays
    // bound to this new folder even after later calls switch the default again.
    peer();
    set_default_locator(new_folder(name)->locator());
    return connect();
}

void copy_bench(benchmark::State& state, const std::function<void(Repository& to)>& copy,
                const std::function<RepoPtr(int)>& destination) {
    const SourceBackup& source = source_backup();
    int round = 0;
    for (auto _ : state) {
        // The destination is created and pending writes are flushed with timing paused, so each
        // timed part covers only the copy into an empty repository.
        state.PauseTiming();
        // round gives each iteration its own folder name, such as "batched0", so no iteration
        // copies into a folder that an earlier one filled.
        const RepoPtr to = destination(round++);
        ::sync();  // no earlier gigabyte still being written back throttles this one
        state.ResumeTiming();
        copy(*to);
    }
    // Each iteration counts source.bytes, not the 1 GiB of plaintext.
    state.SetBytesProcessed(state.iterations() * source.bytes);
}

// The per-object baseline: each node that the walk reaches has its content copied by its own
// copy_content call, with no batching.
Status copy_one_by_one(TaskEx& task, Repository& to) {
    const SourceBackup& source = source_backup();
    BackupInfo info(kFieldAll);
    if (source.repo->get_backup(source.id, info) != ok) return failed;
    const Status s = walk_children_first(task, info.root, *source.repo, [&](const Node& node) {
        // The visitor returns ok for every node, so the walk goes on through the whole tree.
        copy_content(*source.repo, to, node.id, nullptr);
        return ok;
    });
    // The commit comes after the walk, so it is part of the timed copy.
    to.commit();
    return s;
}

void BM_CopyBackup_OneByOne_ToPeer_1GiB(benchmark::State& state) {
    copy_bench(
        state, [](Repository& to) { as_task([&](TaskEx& t) { return copy_one_by_one(t, to); }); },
        [](int i) { return connect_fresh("one-by-one" + std::to_string(i)); });
}
void BM_CopyBackup_ToPeer_1GiB(benchmark::State& state) {
    copy_bench(
        state,
        [](Repository& to) {
            as_task([&](TaskEx& t) {
                return copy_backup(t, source_backup().id, *source_backup().repo, to);
            });
        },
        [](int i) { return connect_fresh("batched" + std::to_string(i)); });
}
void BM_CopyBackup_ToFolder_1GiB(benchmark::State& state) {
    copy_bench(
        state,
        [](Repository& to) {
            as_task([&](TaskEx& t) {
                return copy_backup(t, source_backup().id, *source_backup().repo, to);
            });
        },
        [](int i) { return new_folder("folder" + std::to_string(i)); });
}
// The other way, as the fetch-back copies: from a peer holding the backup
// into a fresh folder.
std::shared_ptr<Repository>& holding_peer() {
    // Filled once, outside any timed loop. The connection is kept open, so it keeps serving the
    // "holding" folder even though later connect_fresh calls switch the server's default.
    static std::shared_ptr<Repository> peer = [] {
        std::shared_ptr<Repository> to = connect_fresh("holding");
        as_task([&](TaskEx& t) {
            return copy_backup(t, source_backup().id, *source_backup().repo, *to);
        });
        return to;
    }();
    return peer;
}

void BM_CopyBackup_OneByOne_FromPeer_1GiB(benchmark::State& state) {
    // Called before copy_bench so that the one-time fill of the holding peer is not timed as part
    // of the first iteration.
    holding_peer();
    copy_bench(
        state,
        [](Repository& to) {
            as_task([&](TaskEx& t) {
                Repository& from = *holding_peer();
                BackupInfo info(kFieldAll);
                // Status(failed) gives both returns of this lambda the one type, Status.
                if (from.get_backup(source_backup().id, info) != ok) return Status(failed);
                // The same per-object walk as copy_one_by_one, with the peer as the source and a
                // fresh folder as the destination.
                const Status s = walk_children_first(t, info.root, from, [&](const Node& node) {
                    copy_content(from, to, node.id, nullptr);
                    return ok;
                });
                to.commit();
                return s;
            });
        },
        [](int i) { return new_folder("fetched-one-by-one" + std::to_string(i)); });
}
void BM_CopyBackup_FromPeer_1GiB(benchmark::State& state) {
    holding_peer();
    copy_bench(
        state,
        [](Repository& to) {
            as_task([&](TaskEx& t) {
                return copy_backup(t, source_backup().id, *holding_peer(), to);
            });
        },
        [](int i) { return new_folder("fetched" + std::to_string(i)); });
}

// What `sync --to` runs, with the peer as the second repository.
void BM_RepoSync_ToPeer_1GiB(benchmark::State& state) {
    copy_bench(
        state,
        [](Repository& to) {
            // Makes sure the scheduler exists before the task is run.
            scheduler();
            RepoSyncTask task(rtl::U8String(), rtl::U8String(), false);
            task.repo = source_backup().repo;
            // A no-op deleter: the task shares a repository that copy_bench's RepoPtr still owns,
            // so the task must not delete it.
            task.peer_repo = std::shared_ptr<Repository>(&to, [](Repository*) {});
            // Exactly one backup must have been copied, the only one the source holds; any other
            // count aborts.
            if (run_and_wait(task, nullptr) != ok || task.copied_backups != 1) std::abort();
        },
        [](int i) { return connect_fresh("sync" + std::to_string(i)); });
}

// Registration order is run order. The writes come before the reads and lookups that need their
// objects. The copies, which switch the server's default repository, come after every benchmark
// that uses the first peer.
BENCHMARK(BM_Ceiling_TcpCopy_1GiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Local_WriteRaw_1GiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Net_WriteRaw_1GiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Local_ReadRaw_1GiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Net_ReadRaw_1GiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
// Without Iterations(1), the library chooses how many lookups to time.
BENCHMARK(BM_Local_Exists)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Net_Exists)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyBackup_OneByOne_ToPeer_1GiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CopyBackup_ToPeer_1GiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RepoSync_ToPeer_1GiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CopyBackup_ToFolder_1GiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CopyBackup_OneByOne_FromPeer_1GiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CopyBackup_FromPeer_1GiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    // Set before any repository opens, with the same machine name and key as the client.
    set_installation_identity({rtl::U8String("bench"), kMachine, kKey});
    benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
    // Each pair names two results by their full reported names. These include the /iterations:1
    // and /real_time suffixes that the registrations add, so a pair only matches while those
    // settings stay as they are.
    const int status = bench::run(argc, argv,
                                  {{"BM_Net_WriteRaw_1GiB/iterations:1/real_time",
                                    "BM_Ceiling_TcpCopy_1GiB/iterations:1/real_time"},
                                   {"BM_Net_WriteRaw_1GiB/iterations:1/real_time",
                                    "BM_Local_WriteRaw_1GiB/iterations:1/real_time"},
                                   {"BM_Net_ReadRaw_1GiB/iterations:1/real_time",
                                    "BM_Local_ReadRaw_1GiB/iterations:1/real_time"},
                                   {"BM_Net_Exists/real_time", "BM_Local_Exists/real_time"},
                                   {"BM_CopyBackup_ToPeer_1GiB/iterations:1/real_time",
                                    "BM_CopyBackup_OneByOne_ToPeer_1GiB/iterations:1/real_time"},
                                   {"BM_CopyBackup_ToPeer_1GiB/iterations:1/real_time",
                                    "BM_CopyBackup_ToFolder_1GiB/iterations:1/real_time"},
                                   {"BM_CopyBackup_ToPeer_1GiB/iterations:1/real_time",
                                    "BM_Ceiling_TcpCopy_1GiB/iterations:1/real_time"},
                                   {"BM_CopyBackup_FromPeer_1GiB/iterations:1/real_time",
                                    "BM_CopyBackup_OneByOne_FromPeer_1GiB/iterations:1/real_time"}});
    // Stops the server that the first peer() call started, once every benchmark has run.
    server().stop();
    return status;
}
