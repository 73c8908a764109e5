/*
 * Opens an S3 repository: the locator and keys are checked, and a session is opened with an owner
 * text naming the machine, host and process. The repository gets a store and a catalogue that
 * share that session. The session's publish is wired to flush the store first, and the destructor
 * closes the session before the store is destroyed.
 */
#include "src/s3/s3_repo.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "src/base/exception.h"
#include "src/s3/s3_catalogue.h"
#include "src/s3/s3_credentials.h"

namespace backup {
namespace {

std::string host_name() {
    char host[256] = {};
    // Passing one less than the buffer size keeps a final zero even when the name is cut.
    gethostname(host, sizeof host - 1);
    return host;
}

std::string lease_owner(const rtl::U8String& machine) {
    return machine.str() + " on " + host_name() + " (process " + std::to_string(getpid()) + ")";
}

// A lease left by a process of this host that has ended (killed, crashed)
// is taken at once instead of after it runs out.
bool holder_gone(const std::string& owner) {
    // Only an owner text naming this host counts; the process number follows the marker.
    const std::string marker = " on " + host_name() + " (process ";
    const size_t at = owner.find(marker);
    if (at == std::string::npos) return false;
    const long pid = std::strtol(owner.c_str() + at + marker.size(), nullptr, 10);
    // This process's own lease never counts as gone.
    if (pid <= 0 || pid == getpid()) return false;
    // Signal 0 only tests the process; a process that exists but may not be signalled is taken as
    // alive.
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

std::shared_ptr<S3Session> open_session(const std::string& locator, bool read_only,
                                        const InstallationKey& key, const rtl::U8String& machine,
                                        FolderUse use, const std::string& app_data_folder,
                                        const S3Options& options) {
    std::optional<S3Locator> parts = parse_s3_locator(locator);
    if (!parts) STOWBOX_THROW(bad_locator, 0);
    std::optional<kit::s3::Credentials> credentials = s3_credentials();
    if (!credentials)
        STOWBOX_THROW_MSG(failed, 0,
                          "no S3 keys: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY or a "
                          "profile in ~/.aws/credentials");
    S3SessionSetup setup;
    setup.locator = std::move(*parts);
    setup.credentials = std::move(*credentials);
    setup.region = s3_region();
    setup.app_data_folder = app_data_folder;
    setup.owner = lease_owner(machine);
    setup.read_only = read_only;
    setup.use = use;
    setup.options = options;
    // A caller's own test is kept; only a missing one gets the host check.
    if (!setup.options.holder_gone) setup.options.holder_gone = holder_gone;
    try {
        return std::make_shared<S3Session>(setup, derive_cipher(key).catalogue_key);
    } catch (const kit::s3::Error& e) {
        STOWBOX_THROW_MSG(failed, 0, masked_s3_locator(locator) + ": " + e.what());
    }
}

std::unique_ptr<S3Store> open_store(const std::shared_ptr<S3Session>& session) {
    try {
        return std::make_unique<S3Store>(session);
    } catch (const kit::s3::Error& e) {
        STOWBOX_THROW_MSG(failed, 0, e.what());
    }
}

}  // namespace

S3Repo::S3Repo(const std::string& locator, bool read_only, const InstallationKey& key,
               rtl::U8String machine, FolderUse use, const std::string& app_data_folder,
               const S3Options& options)
    : S3Repo(open_session(locator, read_only, key, machine, use, app_data_folder, options),
             nullptr, RepoIdentity{locator, read_only, key, machine}) {}

S3Repo::S3Repo(std::shared_ptr<S3Session> session, std::unique_ptr<S3Store> store,
               const RepoIdentity& identity)
    : Repository(identity, store ? std::move(store) : open_store(session),
                 std::make_unique<S3Catalogue>(session)),
      session_(std::move(session)),
      store_(static_cast<S3Store*>(&objects())) {
    session_->set_flush_objects([this] { store_->flush(); });
}

S3Repo::~S3Repo() {
    session_->close();
    // Cleared because the session is shared and its callback captures this repository.
    session_->set_flush_objects(nullptr);
}

}  // namespace backup
