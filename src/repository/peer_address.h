// A peer's network address, named without pulling the network library into
// every file that only passes one along.
#pragma once

namespace boost::asio::ip {
class address;
}

namespace backup {

using PeerAddress = boost::asio::ip::address;

}  // namespace backup
