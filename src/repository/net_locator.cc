#include "src/repository/net_locator.h"

#include <charconv>
#include <string>

#include "src/config/lan_port.h"

namespace backup {

namespace {

const std::string kNetScheme = "net://";

std::optional<PeerAddress> parse_address(const std::string& text) {
    boost::system::error_code error;
    const PeerAddress address = boost::asio::ip::make_address(text, error);
    if (error) return std::nullopt;
    return address;
}

std::optional<uint16_t> parse_port(const std::string& text) {
    unsigned value = 0;
    // The whole text must be digits, and 0 or anything above 65535 is refused: "80x", "0" and
    // "70000" all give nullopt.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

// "a.b.c.d", "a.b.c.d:port", "v6", "[v6]", "[v6]:port".
std::optional<NetLocator> parse_host_port(const std::string& rest) {
    // With two or more colons and no bracket the whole text stays the host, so "::1" parses as
    // IPv6 on lan_port().
    std::string host = rest, port;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) return std::nullopt;
        host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        // After "]" only nothing or ":port" may follow; "[::1]:" with an empty port is refused.
        if (!after.empty() && after.front() != ':') return std::nullopt;
        if (!after.empty()) port = after.substr(1);
        if (!after.empty() && port.empty()) return std::nullopt;
    } else if (const size_t colon = rest.find(':');
               colon != std::string::npos && rest.find(':', colon + 1) == std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (port.empty()) return std::nullopt;
    }
    const auto address = parse_address(host);
    if (!address) return std::nullopt;
    if (port.empty()) return NetLocator{*address, lan_port()};
    const auto number = parse_port(port);
    if (!number) return std::nullopt;
    return NetLocator{*address, *number};
}

}  // namespace

std::string net_locator(const PeerAddress& address, uint16_t port) {
    std::string text = address.to_string();
    if (port != lan_port())
        text = (address.is_v6() ? "[" + text + "]" : text) + ":" + std::to_string(port);
    return std::string(kNetScheme) + text;
}

bool is_net_locator(const std::string& locator) {
    return locator.compare(0, kNetScheme.size(), kNetScheme) == 0;
}

std::optional<NetLocator> parse_net_locator(const std::string& locator) {
    if (!is_net_locator(locator)) return std::nullopt;
    return parse_host_port(locator.substr(kNetScheme.size()));
}

}  // namespace backup
