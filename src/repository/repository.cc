/*
 * Free functions that route every open through process_registry(), plus the file-locator
 * normalisation those opens rely on and the lookup of the own device and of peers by device name.
 */
#include "src/repository/repository.h"

#include <climits>
#include <vector>

#include "src/base/exception.h"
#include "src/config/installation_identity.h"
#include "src/config/lan_port.h"
#include "src/repository/local_repo.h"
#include "src/repository/peer_table.h"

namespace backup {
namespace {

const std::string kFileScheme = "file:///";

}  // namespace

void set_default_locator(const std::string& locator) {
    process_registry().set_default_locator(locator);
}

std::string default_locator() {
    return process_registry().default_locator();
}

std::string default_folder() {
    return folder_of_locator(default_locator());
}

std::string normalise_file_locator(const std::string& locator) {
    const std::string path = locator.substr(kFileScheme.size());
    std::vector<std::string> parts;
    size_t start = 0;
    // Using <= lets the final segment, and an empty path, be visited once.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out = kFileScheme;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    // The length tested is the absolute path, from the scheme's last '/' on.
    if (out.substr(kFileScheme.size() - 1).size() >= PATH_MAX) STOWBOX_THROW(bad_locator, 0);
    return out;
}

std::string file_locator(const std::string& folder) {
    // One leading '/' is removed because the scheme already ends in one; "/home/ann" and
    // "home/ann" give the same locator.
    const std::string relative = folder.empty() || folder[0] != '/' ? folder : folder.substr(1);
    return normalise_file_locator(kFileScheme + relative);
}

void set_net_repo_factory(NetRepoFactory factory) {
    process_registry().set_net_factory(std::move(factory));
}

void set_mail_repo_factory(MailRepoFactory factory) {
    process_registry().set_mail_factory(std::move(factory));
}

void set_s3_repo_factory(S3RepoFactory factory) {
    process_registry().set_s3_factory(std::move(factory));
}

PeerTable& peers() {
    return peer_table(installation_identity().machine);
}

RepoPtr open_repository(const std::string& locator, bool read_only, FolderUse use) {
    return process_registry().open(locator, read_only, use);
}

std::shared_ptr<LocalRepo> open_local_repository(const std::string& locator, bool read_only,
                                                 FolderUse use) {
    return process_registry().open_local(locator, read_only, use);
}

std::shared_ptr<LocalRepo> local_repository_of(const Repository& repo) {
    return process_registry().local_of(repo);
}

RepoPtr open_device_repository(const rtl::U8String& device) {
    if (device == installation_identity().machine) return open_repository("", false);
    const PeerAddress address = peers().peer_find(device);
    // A device with no known address yields null rather than an exception.
    if (address.is_unspecified()) return nullptr;
    return process_registry().open_peer(device, address, lan_port());
}

bool check_signature(const std::string& folder, const rtl::U8String& expected) {
    try {
        const auto local = open_local_repository(file_locator(folder), true);
        const rtl::U8String signature = local->get_setting(rtl::U8String("signature"));
        // An empty stored signature never matches, even an empty expected one.
        return !signature.empty() && signature == expected;
    } catch (...) {
        return false;  // no repository there, or not ours
    }
}

RepoPtr make_pool() {
    return std::make_shared<RepoPool>(true);
}

}  // namespace backup
