// The announcing task: once a minute it sends this installation's banner to
// every host of each local 192.168.x.x subnet at the LAN port. It sends no
// broadcast datagram.
#pragma once

#include <cstdint>

#include "src/lan/lan_identity.h"
#include "src/lan/sweep_targets.h"
#include "src/task/task.h"

namespace backup {

class ClientBroadcast : public Task {
  public:
    static constexpr uint32_t kInterval = 60;  // seconds

    struct Options {
        uint16_t port;
        uint32_t interval_seconds = kInterval;
        SubnetSource subnets = local_lan_subnets;
    };

    // The process's identity, the LAN port and the machine's interfaces.
    ClientBroadcast();
    ClientBroadcast(LanIdentity identity, Options options);
    ~ClientBroadcast() override = default;

    // One sweep. A send that fails raises "send_to" and ends the run.
    void run() override;

  private:
    const LanIdentity identity_;
    const Options options_;
};

}  // namespace backup
