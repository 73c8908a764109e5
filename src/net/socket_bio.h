// An OpenSSL BIO over a non-blocking socket descriptor that never raises
// SIGPIPE: OpenSSL's own socket BIO writes with write(2), and a peer that
// closed first would kill the process, which installs no handler for it.
#pragma once

#include <openssl/types.h>

namespace backup::net {

// A new BIO on `fd`, which it does not own; null when OpenSSL fails.
BIO* new_socket_bio(int fd);

}  // namespace backup::net
