// Named messages between installations (the settings push): a small named
// value with data, sent on a connection of its own and answered with a
// status by the handler the receiving server was started with.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "rtl/tstring.h"
#include "src/net/net_connect.h"

namespace backup {

// (sender's machine, name, value, data) -> the status answered. Runs on a
// server connection's thread.
using MessageHandler = std::function<int32_t(const rtl::U8String& sender, const rtl::U8String& name,
                                             uint32_t value, std::span<const uint8_t> data)>;

// Looks the peer up in the peer table, connects, sends one message, reads
// the status and closes. Transport and authentication failures raise; a
// peer with no known address fails as a connect would, without connecting.
// Returns the peer's status.
int32_t net_send_message(const rtl::U8String& name, uint32_t value, std::span<const uint8_t> data,
                         const rtl::U8String& peer_machine,
                         const net::ConnectOptions& options = {});

}  // namespace backup
