#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <string>
#include <vector>

#include "kit/net/transport.h"

namespace kit::net {

// TLS client connection: TLS 1.2 or newer, no compression, the server's chain verified against
// the system's trusted roots plus `extra_ca_files`, and its name against `host`. Verification
// cannot be switched off.
class TlsTransport : public Transport {
  public:
    // Throws boost::system::system_error with the text "resolve", "connect" or "handshake".
    TlsTransport(const std::string& host, const std::string& port,
                 const std::vector<std::string>& extra_ca_files);
    ~TlsTransport() override;

    std::size_t read_some(char* buffer, std::size_t size) override;
    bool write_all(const char* data, std::size_t size) override;

  private:
    static boost::asio::ssl::context make_context(const std::vector<std::string>& extra_ca_files);
    void connect(const std::string& host, const std::string& port);
    void handshake(const std::string& host);

    boost::asio::io_context io_;
    boost::asio::ssl::context context_;
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
    bool failed_ = false;
};

}  // namespace kit::net
