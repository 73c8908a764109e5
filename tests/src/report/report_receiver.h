// A report server on loopback for tests: records every connection's bytes.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tests/kit/loopback_server.h"

namespace backup::test {

class ReportReceiver {
  public:
    ReportReceiver()
        : server_([this](kit::test::LoopbackServer::Socket& socket, bool&) {
              const std::string text = kit::test::read_to_end(socket);
              std::lock_guard lock(mutex_);
              received_.push_back(text);
              arrived_.notify_all();
          }) {}

    std::string port() const { return std::to_string(server_.port()); }

    // Everything received before the first connection that sent `text`,
    // once that one has arrived.
    std::vector<std::string> received_before(const std::string& text) {
        std::unique_lock lock(mutex_);
        const auto seen = [&] {
            return std::find(received_.begin(), received_.end(), text) != received_.end();
        };
        arrived_.wait_for(lock, std::chrono::seconds(20), seen);
        return {received_.begin(), std::find(received_.begin(), received_.end(), text)};
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> received_;
    kit::test::LoopbackServer server_;  // last: its thread uses the members above
};

}  // namespace backup::test
