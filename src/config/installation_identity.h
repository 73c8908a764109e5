// Who this installation is: its organisation, its machine name on the LAN
// and the organisation's shared key. Set once at start-up, before any
// repository is opened, and fixed for the life of the process.
#pragma once

#include <stdexcept>
#include <string>

#include "rtl/tstring.h"
#include "src/base/exception.h"
#include "src/crypto/repo_cipher.h"

namespace backup {

struct InstallationIdentity {
    rtl::U8String organisation;  // installations of another organisation ignore this one
    rtl::U8String machine;       // decimal digits; "0" is the administering installation
    InstallationKey key{};       // secret: never logged or shown, see fingerprint()

    // What may be shown of the key: the first 8 hex digits of its SHA-256.
    std::string fingerprint() const;
};

// Raised when the identity cannot be read or made; the message names the file.
class IdentityError : public Exception {
  public:
    IdentityError(Status status, const char* file, int line)
        : Exception(std::move(status), file, line) {}
};

// Sets the process-wide identity; a second call raises std::logic_error.
void set_installation_identity(InstallationIdentity identity);
// The process-wide identity; raises std::logic_error before it is set.
const InstallationIdentity& installation_identity();
bool has_installation_identity();

}  // namespace backup
