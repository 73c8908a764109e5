#include "src/config/installation_identity.h"

#include <atomic>
#include <mutex>

#include "src/base/hex.h"
#include "src/crypto/sha.h"

namespace backup {
namespace {

// Written once under the mutex; readers see it through the atomic pointer.
std::atomic<const InstallationIdentity*> g_identity{nullptr};

std::mutex& identity_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::string InstallationIdentity::fingerprint() const {
    const Id digest = sha256(key.data(), key.size());
    return hex_lower(digest.data(), 4);
}

void set_installation_identity(InstallationIdentity identity) {
    std::lock_guard<std::mutex> lock(identity_mutex());
    if (g_identity.load(std::memory_order_acquire) != nullptr)
        throw std::logic_error("the installation identity is already set");
    // Deliberately never freed: detached worker threads may still read it
    // while the process exits.
    g_identity.store(new InstallationIdentity(std::move(identity)), std::memory_order_release);
}

const InstallationIdentity& installation_identity() {
    const InstallationIdentity* identity = g_identity.load(std::memory_order_acquire);
    if (identity == nullptr) throw std::logic_error("the installation identity is not set yet");
    return *identity;
}

bool has_installation_identity() {
    return g_identity.load(std::memory_order_acquire) != nullptr;
}

}  // namespace backup
