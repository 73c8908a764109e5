#include "src/lan/client_server.h"

#include <sys/socket.h>

#include <array>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include "src/base/exception.h"
#include "src/config/lan_port.h"
#include "src/repository/repository.h"

namespace backup {
namespace {

using boost::asio::ip::udp;

// Clears the run's socket from the task when the run ends, so stop() never
// reaches a socket that is gone.
class LiveSocket {
  public:
    LiveSocket(std::mutex& mutex, boost::asio::io_context*& io_slot, udp::socket*& socket_slot,
               boost::asio::io_context& io, udp::socket& socket)
        : mutex_(mutex), io_slot_(io_slot), socket_slot_(socket_slot) {
        std::lock_guard<std::mutex> lock(mutex_);
        io_slot_ = &io;
        socket_slot_ = &socket;
    }
    ~LiveSocket() {
        std::lock_guard<std::mutex> lock(mutex_);
        io_slot_ = nullptr;
        socket_slot_ = nullptr;
    }
    LiveSocket(const LiveSocket&) = delete;
    LiveSocket& operator=(const LiveSocket&) = delete;

  private:
    std::mutex& mutex_;
    boost::asio::io_context*& io_slot_;
    udp::socket*& socket_slot_;
};

}  // namespace

ClientServer::ClientServer() : ClientServer(own_lan_identity(), peers(), Options{lan_port()}) {}

ClientServer::ClientServer(LanIdentity identity, PeerTable& table, Options options)
    : Task("<广播消息接收任务>", Interval::every(options.restart_seconds)),
      options_(std::move(options)),
      handler_(std::move(identity), table, options_.port, options_.answer_sleep) {}

void ClientServer::stop() {
    // Held through the base stop: a run that binds meanwhile either finds
    // the state changed at its stop check or has its socket closed here.
    std::lock_guard<std::mutex> lock(live_mutex_);
    if (live_io_ != nullptr) {
        // The close runs on the receiving thread's loop: the socket is not
        // safe to touch from here while a receive is in flight.
        Socket* socket = live_socket_;
        boost::asio::post(*live_io_, [socket] {
            boost::system::error_code ignored;
            socket->close(ignored);
        });
    }
    Task::stop();
}

void ClientServer::run() {
    boost::asio::io_context io;
    Socket socket(io);
    socket.open(udp::v4());
    socket.bind(udp::endpoint(boost::asio::ip::address_v4::any(), options_.port));  // "bind"
    const LiveSocket live(live_mutex_, live_io_, live_socket_, io, socket);
    check_stop();
    if (on_listening) on_listening();
    receive_loop(io, socket);
}

void ClientServer::receive_loop(boost::asio::io_context& io, Socket& socket) {
    std::array<char, kBufferSize> buffer;
    udp::endpoint sender;
    for (;;) {
        boost::system::error_code error;
        size_t length = 0;
        // MSG_TRUNC makes the kernel report a datagram's full length, so
        // one that did not fit is seen as the error it is.
        socket.async_receive_from(boost::asio::buffer(buffer), sender, MSG_TRUNC,
                                  [&](const boost::system::error_code& e, size_t n) {
                                      error = e;
                                      length = n;
                                  });
        io.restart();
        io.run();
        if (!error && length > buffer.size()) error = boost::asio::error::message_size;
        // Only stop() closes the socket: the run was stopped, it did not fail.
        if (error == boost::asio::error::operation_aborted) STOWBOX_THROW(stopped, 0);
        if (error) throw boost::system::system_error(error, "receive_from");
        handler_.handle(std::string_view(buffer.data(), length), sender.address());
    }
}

}  // namespace backup
