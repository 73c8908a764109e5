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
        ASSERT_EQ(net::net_server_start(config), ok);
        net = connect();
    }

    void TearDown() override {
        net.reset();
        net::net_server_stop();
        // The connection's thread lets the folder go once it sees the close.
        std::weak_ptr<Repository> served = peer;
        peer.reset();
        for (int i = 0; i < 1000 && !served.expired(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::shared_ptr<Repository> connect(const InstallationKey& key = test_installation_key()) {
        return open_net_repository("127.0.0.1", net::net_server_port(),
                                   {kClientMachine, key, kOrganisation});
    }

    std::shared_ptr<Repository> peer;
    std::shared_ptr<Repository> net;
};

}  // namespace backup::test
