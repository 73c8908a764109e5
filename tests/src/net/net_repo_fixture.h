// A peer on loopback for the network repository tests: a repository folder
// that is the process's default repository, the LAN server serving it on a
// free port, and a NetRepo connected to that server.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "src/config/installation_identity.h"
#include "src/net/net_repo.h"
#include "src/net/net_server.h"
#include "src/repository/peer_table.h"
#include "src/repository/repository.h"
#include "tests/src/task/task_fixture.h"

namespace backup::test {

inline const rtl::U8String kClientMachine("100000001");
inline const rtl::U8String kPeerMachine("200000002");
inline const rtl::U8String kOrganisation("org");

class NetRepoFixture : public TaskFixture {
  protected:
    void SetUp() override {
        if (!has_installation_identity())
            set_installation_identity(
                {kOrganisation, kClientMachine, test_installation_key()});
        make_dir("peer");
        peer = open_repository(file_locator(path("peer")), false, FolderUse::create);
        set_default_locator(peer->locator());
        net::NetServerConfig config;
        config.port = 0;
        config.credentials = {kPeerMachine, test_installation_key(), kOrganisation};
        ASSERT_EQ(server->start(config), ok);
        net = connect();
    }

    void TearDown() override {
        net.reset();
        server.reset();  // awaits its connections, which let the folder go
        std::weak_ptr<Repository> served = peer;
        peer.reset();
        EXPECT_TRUE(served.expired()) << "a connection still holds the folder";
    }

    std::shared_ptr<Repository> connect(const InstallationKey& key = test_installation_key()) {
        return open_net_repository("127.0.0.1", server->port(),
                                   {kClientMachine, key, kOrganisation});
    }

    std::unique_ptr<net::NetServer> server = std::make_unique<net::NetServer>();
    std::shared_ptr<Repository> peer;
    std::shared_ptr<Repository> net;
};

}  // namespace backup::test
