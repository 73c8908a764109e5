// The network repository against a real server on loopback serving a real
// repository folder: every request, what travels back, what is refused.
#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>
#include <future>

#include "src/base/exception.h"
#include "src/content/repo_check.h"
#include "src/net/request_header.h"
#include "src/net/wire_read.h"
#include "src/net/wire_write.h"
#include "src/store/object.h"
#include "tests/src/blocked_thread.h"
#include "tests/src/net/net_repo_fixture.h"

namespace backup::test {
namespace {

using namespace std::chrono_literals;

// This turns a thrown Exception into its code. A callable that returns Status gives that status,
// and a void callable that does not throw gives ok.
template <class F>
Status raised(F&& f) {
    try {
        // The branch is chosen at compile time, so the same helper serves lambdas that return
        // Status and lambdas that return nothing.
        if constexpr (std::is_same_v<decltype(f()), Status>)
            return f();
        else
            f();
    } catch (const Exception& e) {
        return e.code();
    }
    return ok;
}

// `read_raw` lowers `capacity` to the number of bytes it read, and `resize` trims the buffer to
// that. With a capacity of kHeaderSize the result holds exactly kHeaderSize bytes.
std::vector<uint8_t> stored(Repository& repo, const Id& id, uint64_t capacity = kMaxEnvelope) {
    std::vector<uint8_t> bytes(capacity);
    repo.read_raw(bytes.data(), capacity, id);
    bytes.resize(capacity);
    return bytes;
}

using NetRepoTest = NetRepoFixture;

TEST_F(NetRepoTest, ObjectRequestsReachThePeersStore) {
    Id absent;
    absent.bytes[0] = 0xEE;
    EXPECT_FALSE(net->exists(absent));
    // Reading an absent object raises not_found. The later `exists` on the same repository shows
    // the connection stays usable after that.
    EXPECT_EQ(raised([&] { stored(*net, absent); }), not_found);

    // A long run of one letter compresses well, so the replaced envelope must come out smaller
    // than the text.
    const std::string text(100000, 'x');
    Id id;
    net->store_bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), id);
    net->commit();
    EXPECT_TRUE(net->exists(id)) << "the connection is usable after an absent read";
    EXPECT_TRUE(peer->exists(id));
    EXPECT_EQ(stored(*net, id), stored(*peer, id));
    EXPECT_EQ(stored(*net, id, kHeaderSize).size(), kHeaderSize) << "the capacity sent is kept";

    net->compress_object(id);  // read, re-encode, replace
    net->commit();
    const std::vector<uint8_t> replaced = stored(*peer, id);
    // The compressed flag is read from the envelope stored in the peer's folder, not from anything
    // the client reports.
    EXPECT_TRUE(ObjectHeader::parse(replaced.data()).compressed);
    EXPECT_LT(replaced.size(), text.size());
    uint8_t back[100000];
    // The payload read through the connection decodes back to the original 100000 bytes.
    net->read_payload(back, sizeof back, id);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), sizeof back), text);
}

TEST_F(NetRepoTest, CatalogueRequestsReachThePeersCatalogue) {
    Id content;
    net->store_bytes(reinterpret_cast<const uint8_t*>("abc"), 3, content);
    net->commit();
    BackupInfo info(kFieldDevice);  // add_backup sends every field whatever the mask
    info.device = kClientMachine, info.path = "/home/ann/doc", info.time = "2026-12-01 10:00:00";
    info.root.type = kNodeFile, info.root.name = "doc", info.root.id = content;
    // The non-ASCII log checks that UTF-8 text survives the round trip.
    info.root.mtime = 1700000000, info.log = "日志";
    ASSERT_EQ(net->add_backup(info), ok);
    // After the call the record carries every field, and its id equals the one `backup_id`
    // computes locally from that record.
    EXPECT_EQ(info.fields, kFieldAll);
    EXPECT_EQ(info.id, backup_id(info));

    DeviceList devices;
    ASSERT_EQ(net->list_devices(devices), ok);
    EXPECT_EQ(devices, DeviceList{kClientMachine});
    TaskIdList tasks;
    ASSERT_EQ(net->list_tasks(kClientMachine, tasks), ok);
    ASSERT_EQ(tasks.size(), 1u);
    rtl::U8String task_path;
    ASSERT_EQ(net->get_task_path(tasks[0], task_path), ok);
    EXPECT_EQ(task_path, info.path);
    rtl::U8String unknown;
    // An unknown task id asked of the folder directly gives the error the network answer must
    // match code for code.
    const Status local_answer = peer->get_task_path(tasks[0] + 100, unknown);
    EXPECT_NE(local_answer, ok);
    EXPECT_EQ(net->get_task_path(tasks[0] + 100, task_path), local_answer.code())
        << "passed through";
    IdList backups;
    ASSERT_EQ(net->list_backups(tasks[0], backups), ok);
    EXPECT_EQ(backups, IdList{info.id});

    BackupInfo whole(kFieldAll);
    ASSERT_EQ(net->get_backup(info.id, whole), ok);
    EXPECT_EQ(whole.root, info.root);
    EXPECT_EQ(whole.log, info.log);
    EXPECT_EQ(whole.time, info.time);
    BackupInfo compress(kFieldCompress);
    compress.compress = 1;
    ASSERT_EQ(net->set_compress(info.id, compress), ok);
    BackupInfo asked(kFieldCompress | kFieldPath);
    ASSERT_EQ(net->get_backup(info.id, asked), ok);
    // The reply keeps the mask it was asked with. Fields outside the mask, such as the device,
    // stay empty.
    EXPECT_EQ(asked.fields, kFieldCompress | kFieldPath);
    EXPECT_EQ(asked.compress, 1);
    EXPECT_EQ(asked.path, info.path);
    EXPECT_TRUE(asked.device.empty());
    BackupInfo none(kFieldAll);
    // An id that names no backup gives not_found both when reading and when setting compression.
    EXPECT_EQ(net->get_backup(Id(), none), not_found);
    EXPECT_EQ(net->set_compress(Id(), compress), not_found);

    // Upkeep has no request: refused here, nothing sent (the next answer is
    // still the one to the next request).
    EXPECT_EQ(raised([&] { return net->delete_backup(info.id); }), unsupported);
    EXPECT_EQ(raised([&] { return net->delete_task(tasks[0]); }), unsupported);
    EXPECT_EQ(net->remove(content), unsupported);
    IdList all;
    EXPECT_EQ(net->list_objects(all), unsupported);
    // A network repository offers no upkeep object.
    EXPECT_EQ(net->upkeep(), nullptr);
    // The refused calls sent nothing, so this request still gets its own answer and not a stray
    // earlier one.
    EXPECT_TRUE(net->exists(content));
    // The refused delete left the backup in the peer's catalogue.
    EXPECT_EQ(peer->get_backup(info.id, whole), ok);
}

// Requests written by hand: the answers the server gives on the wire.
TEST_F(NetRepoTest, TheServerAnswersWhatItCannotServeAndStaysInStep) {
    // The object is stored straight in the peer's folder, so `exists` over the raw connection has
    // something to find.
    Id present;
    peer->store_bytes(reinterpret_cast<const uint8_t*>("here"), 4, present);
    net::ConnectOptions options;
    options.port = server->port();
    // This raw connection bypasses NetRepo, so the test can send opcodes and versions that NetRepo
    // never sends.
    auto c = net::net_connect(boost::asio::ip::address_v4::loopback(),
                              {kClientMachine, test_installation_key(), kOrganisation},
                              options);
    EXPECT_EQ(c->peer_identity(), kPeerMachine);
    // The header has the opcode as u16 at offset 0, the version at byte 2 and the body length as
    // u64 at offset 8, with the other bytes zero. Only the answer's status is read back.
    auto request = [&](uint16_t opcode, uint8_t version, const std::vector<uint8_t>& body) {
        uint8_t header[net::kRequestHeaderSize] = {};
        coding::put_u16(header, opcode);
        header[2] = version;
        coding::put_u64(header + 8, body.size());
        c->write(header, sizeof header);
        c->write(body.data(), body.size());
        return net::read_status(*c);
    };
    const std::vector<uint8_t> present_id(present.data(), present.data() + 32);
    // The fixture's server has no message handler, so this message body is answered unsupported.
    const std::vector<uint8_t> message = {1, 0, 0, 0, 'n', 7, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* what;
        uint16_t opcode;
        uint8_t version;
        std::vector<uint8_t> body;
        int32_t status;
    } cases[] = {
        {"unassigned opcode 5 with a body", 5, 0, std::vector<uint8_t>(10, 9), unsupported},
        {"exists of a present id", net::kOpExists, 0, present_id, ok},
        {"version byte 1", net::kOpExists, 1, present_id, unsupported},
        {"opcode 19", 19, 0, {}, unsupported},
        {"a message without a handler", net::kOpMessage, 0, message, unsupported},
        {"exists of an absent id", net::kOpExists, 0, std::vector<uint8_t>(32, 0), not_found},
        {"write shorter than an id", net::kOpWriteRaw, 0, std::vector<uint8_t>(20, 1), failed},
        {"exists once more", net::kOpExists, 0, present_id, ok},
    };
    // All the cases share one connection, in order. "exists once more" after the refusals shows
    // the server consumed each unread body and is still in step.
    for (const Case& k : cases) EXPECT_EQ(request(k.opcode, k.version, k.body), k.status) << k.what;
}

TEST_F(NetRepoTest, EnvelopesThatCannotBeOpenedUnderTheirIdAreRefused) {
    const std::string text = "content of the object";
    // The id is the content hash, which is what the server checks an envelope against.
    const Id id = sha256(text);
    // Encodes the text as an envelope bound to `sealed_for` under `cipher`. `n` receives the
    // encoded size, and the vector is trimmed to it.
    const auto seal = [&](const RepoCipher& cipher, const Id& sealed_for) {
        std::vector<uint8_t> envelope(kMaxEnvelope);
        size_t n = 0;
        EXPECT_EQ(encode(envelope.data(), reinterpret_cast<const uint8_t*>(text.data()),
                         text.size(), text.size(), cipher, sealed_for, false, n),
                  ok);
        envelope.resize(n);
        return envelope;
    };
    const std::vector<uint8_t> good = seal(peer->cipher(), id);
    Id other = id;
    other.bytes[31] ^= 1;
    // This key differs from the test key in its first byte, so the cipher derived from it is not
    // the peer's.
    InstallationKey stranger{};
    stranger[0] = 7;
    const std::vector<uint8_t> foreign_key = seal(derive_cipher(stranger), id);
    // Sealed properly for `other`, but its content is not what `other` names.
    const std::vector<uint8_t> wrong_content = seal(peer->cipher(), other);
    std::vector<uint8_t> damaged = good;
    damaged.back() ^= 0x40;
    // Dropping the last 16 bytes gives an envelope too short to open.
    const std::vector<uint8_t> cut(good.begin(), good.end() - 16);

    struct Case {
        const char* what;
        const std::vector<uint8_t>& envelope;
        Id id;
    } cases[] = {
        {"sealed for another id", good, other},
        {"sealed under another key", foreign_key, id},
        {"content not matching its id", wrong_content, other},
        {"last block damaged", damaged, id},
        {"cut short", cut, id},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + kHeaderSize), id},
    };
    // Both the write and the replace must be refused with `failed`, and the peer must hold nothing
    // under the id afterwards.
    for (const Case& k : cases) {
        EXPECT_EQ(
            raised([&] { return net->write_raw(k.envelope.data(), k.envelope.size(), k.id); }),
            failed)
            << k.what;
        EXPECT_EQ(
            raised([&] { return net->replace_raw(k.envelope.data(), k.envelope.size(), k.id); }),
            failed)
            << k.what;
        EXPECT_FALSE(peer->exists(k.id)) << k.what;
    }
    // The intact envelope is accepted, which shows the refusals came from the envelopes and not
    // from the connection.
    EXPECT_EQ(net->write_raw(good.data(), good.size(), id), ok);
    EXPECT_TRUE(peer->exists(id));
}

TEST_F(NetRepoTest, ABackupStoredThroughThePeerRestoresByteForByteFromItsFolder) {
    std::string large(9 * 1024 * 1024 + 5, '\0');
    // The multiplier and the shift vary the bytes across the file (for i = 1 the byte is 7919 >> 5
    // = 247), so it does not shrink to a trivial run.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) >> 5);
    make_dir("src/deep");
    dir.write("src/large.bin", large);
    dir.write("src/deep/note.txt", "a note");
    dir.write("src/empty", "");
    // The backup is written through the network, then restored straight from the peer's folder
    // with no network in between.
    const BackupRun run = backup(path("src"), net);
    ASSERT_EQ(run.result, ok);

    ASSERT_EQ(restore(run.outcome.record.root, path("out"), peer), ok);
    EXPECT_EQ(dir.read("out/large.bin"), large);
    EXPECT_EQ(dir.read("out/deep/note.txt"), "a note");
    EXPECT_EQ(dir.read("out/empty"), "");
    const CheckReport check = RepoCheck(*peer, {}).run();
    EXPECT_TRUE(check.sound());
    EXPECT_EQ(check.backups, 1u);
}

TEST_F(NetRepoTest, AWrongKeyFailsTheConnectWithAuthFailed) {
    InstallationKey wrong = test_installation_key();
    // A single flipped bit in byte 5 is enough to make the key wrong.
    wrong[5] ^= 1;
    EXPECT_EQ(raised([&] { connect(wrong); }), auth_failed);
    // After refusing the wrong key, the server still accepts a connect with the right one.
    EXPECT_TRUE(connect()->exists(Id()) == false) << "the server goes on";
}

TEST_F(NetRepoTest, AConnectedPeerHoldsTheSharedLockOnlyForEachRequest) {
    // Answering a request proves the session is open before the lock is tried.
    ASSERT_FALSE(net->exists(Id()));  // the session is open once a request is answered
    // A clean or a repair is not kept waiting by a peer that stays connected.
    auto exclusive = std::async(std::launch::async, [this] { return peer->lock_exclusive(); });
    ASSERT_EQ(exclusive.wait_for(60s), std::future_status::ready) << "the idle peer holds the lock";
    Repository::ExclusiveGuard held = exclusive.get();
    // The peer's next request waits for it, and is answered once it is let go.
    // The server's session waits for requests in a read; it then waits for the lock.
    std::vector<pid_t> reading = test::process_threads();
    std::erase_if(reading, [](pid_t tid) { return !test::is_read_call(test::blocked_call(tid)); });
    auto asked = std::async(std::launch::async, [this] { return net->exists(Id()); });
    // Waits until one of those reading threads blocks on a lock call, or until the request
    // finishes. Finishing early would mean it was served under the exclusive lock.
    EXPECT_TRUE(test::wait_until_waiting(
        reading, [&] { return asked.wait_for(0s) == std::future_status::ready; },
        test::is_lock_call))
        << "served under a clean";
    EXPECT_EQ(asked.wait_for(0s), std::future_status::timeout) << "served under a clean";
    // Releasing the exclusive lock lets the waiting request through. It answers false because
    // nothing is stored under `Id()`.
    held.unlock();
    EXPECT_FALSE(asked.get());
}

TEST_F(NetRepoTest, PeersAreReachedByLocatorAndByDevice) {
    register_net_repositories();
    const uint16_t port = server->port();
    const std::string locator = "net://127.0.0.1:" + std::to_string(port);
    const RepoPtr by_locator = open_repository(locator, false);
    EXPECT_EQ(by_locator->locator(), locator);
    // Opening the same locator twice returns the same repository object.
    EXPECT_EQ(open_repository(locator, false), by_locator) << "one object per locator";
    EXPECT_FALSE(by_locator->exists(Id()));
    EXPECT_EQ(raised([] { open_repository("net://no-address", false); }), bad_locator);

    EXPECT_EQ(open_device_repository(kPeerMachine), nullptr) << "no address known yet";
    // With the environment port equal to the server's, the device's locator leaves the port out.
    // The variable is unset at the end so other tests keep the default.
    setenv("STOWBOX_LAN_PORT", std::to_string(port).c_str(), 1);
    peers().peer_record(kPeerMachine, boost::asio::ip::address_v4::loopback());
    const RepoPtr by_device = open_device_repository(kPeerMachine);
    ASSERT_TRUE(by_device);
    EXPECT_EQ(by_device->locator(), "net://127.0.0.1");
    DeviceList devices;
    EXPECT_EQ(by_device->list_devices(devices), ok);
    unsetenv("STOWBOX_LAN_PORT");
}

}  // namespace
}  // namespace backup::test
