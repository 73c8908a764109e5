#include "src/lan/banner.h"

#include <boost/regex.hpp>

#include "src/config/installation_identity.h"

namespace backup {
namespace {

// The version is part of both the banner and the pattern: installations of
// another version do not understand each other. The dots stay unescaped, as
// every installation matches them.
constexpr char kBannerPrefix[] = "Stowbox 1.8.0 ";
constexpr char kQueryPrefix[] = "Stowbox who is ";
constexpr char kPattern[] = R"(Stowbox ((1.8.0 (.+) (\d+))|(who is (.+))))";

const boost::regex& datagram_pattern() {
    static const boost::regex pattern(kPattern, boost::regex::perl);
    return pattern;
}

}  // namespace

LanIdentity own_lan_identity() {
    const InstallationIdentity& identity = installation_identity();
    return {identity.organisation, identity.machine};
}

std::string make_banner(const LanIdentity& identity) {
    return kBannerPrefix + std::string(identity.organisation) + " " + std::string(identity.machine);
}

std::string make_query(std::string_view organisation) {
    return kQueryPrefix + std::string(organisation);
}

std::optional<Datagram> read_datagram(std::string_view bytes) {
    boost::match_results<std::string_view::const_iterator> groups;
    if (!boost::regex_match(bytes.begin(), bytes.end(), groups, datagram_pattern()))
        return std::nullopt;
    if (groups[2].matched)
        return Datagram{Datagram::announcement, groups[3].str(), groups[4].str()};
    return Datagram{Datagram::query, groups[6].str(), {}};
}

}  // namespace backup
