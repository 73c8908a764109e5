/*
 * Sends one report over a blocking TCP connection that is made and torn down within a single call.
 */
#include "src/platform/report_sender.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace backup {

bool send_report_to(const std::string& host, const std::string& port,
                    const std::string& text) noexcept {
    namespace asio = boost::asio;
    using tcp = asio::ip::tcp;
    try {
        asio::io_context io;
        tcp::resolver resolver(io);
        tcp::socket socket(io);
        // asio::connect tries the resolved endpoints in order and throws only when none accepts.
        asio::connect(socket, resolver.resolve(host, port));
        asio::write(socket, asio::buffer(text));
        boost::system::error_code ignored;
        // Errors from shutdown are ignored because the text has already been written. The socket
        // closes when it goes out of scope.
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        return true;
    } catch (...) {
        return false;  // a report never raises into the code that files it
    }
}

}  // namespace backup
