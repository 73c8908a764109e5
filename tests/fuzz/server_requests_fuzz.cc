// Fuzzes the LAN server's request handling after the handshake: the input is
// what an authenticated peer sends, served by a repository session over a
// repository in memory that holds one object and one backup, so reads,
// records and lists reach their answering paths too.
#include <cstdint>
#include <memory>
#include <string>

#include "src/net/net_message.h"
#include "src/net/repository_session.h"
#include "src/net/server_feed.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/src/mem_repo.h"

namespace {

using namespace backup;

std::shared_ptr<test::MemRepo> fresh_repository() {
    auto repo = std::make_shared<test::MemRepo>();
    const std::string content = "content of the one object";
    Id id;
    repo->store_bytes(reinterpret_cast<const uint8_t*>(content.data()), content.size(), id);
    BackupInfo info(kFieldAll);
    info.device = rtl::U8String("1"), info.path = rtl::U8String("/data");
    info.time = rtl::U8String("2026-01-01 00:00:00");
    info.root.type = kNodeFile, info.root.id = id, info.root.name = rtl::U8String("data");
    repo->add_backup(info);
    return repo;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    fuzz::scratch_dir();
    net::RepositorySession session(fresh_repository(), [](auto&&...) { return 0; });
    net::feed_server_requests(bytes, size, session);
    return 0;
}
