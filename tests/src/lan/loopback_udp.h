// Loopback UDP ends for the discovery tests: a listener with a receive time
// limit, a sender, and a free port. Nothing here leaves 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace backup::test {

class LoopbackUdp {
  public:
    // Bound to 127.0.0.1 at `port` (0: any free port).
    explicit LoopbackUdp(uint16_t port = 0) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
        if (fd_ < 0) throw std::runtime_error("socket");
        sockaddr_in address = loopback(port);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("bind");
        socklen_t size = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackUdp() { close(fd_); }
    LoopbackUdp(const LoopbackUdp&) = delete;
    LoopbackUdp& operator=(const LoopbackUdp&) = delete;

    uint16_t port() const { return port_; }

    void send_to(uint16_t port, const std::string& bytes) const {
        const sockaddr_in address = loopback(port);
        if (sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                   sizeof address) < 0)
            throw std::runtime_error("sendto");
    }

    // The next datagram, or nothing within `limit`.
    std::optional<std::string> receive(std::chrono::milliseconds limit) const {
        timeval tv{static_cast<time_t>(limit.count() / 1000),
                   static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buffer[512];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<size_t>(n));
    }

    // A port free on 127.0.0.1 and 0.0.0.0 a moment ago.
    static uint16_t free_port() { return LoopbackUdp().port(); }

  private:
    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    int fd_;
    uint16_t port_ = 0;
};

}  // namespace backup::test
