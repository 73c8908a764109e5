/*
 * Builds a custom BIO_METHOD whose read and write go straight to recv and to send with
 * MSG_NOSIGNAL. Both use a descriptor kept in the BIO's data pointer. Temporary failures set
 * OpenSSL's retry flags, so the TLS layer sees them as want-read or want-write rather than as
 * errors.
 */
#include "src/net/socket_bio.h"

#include <openssl/bio.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace backup::net {

namespace {

int fd_of(BIO* bio) {
    // The descriptor is stored as the data pointer itself, cast through intptr_t in both
    // directions, so the BIO owns no allocation.
    return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

bool would_block() {
    // EINTR is treated like a full or empty buffer: the caller retries the same call.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

int socket_write(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(fd_of(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    // Flags are cleared at the start of each call, so a would-block from an earlier call cannot
    // mark a real error as retryable.
    if (n < 0 && would_block()) BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int socket_read(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(fd_of(bio), data, static_cast<size_t>(length), 0);
    if (n < 0 && would_block()) BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

long socket_ctrl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;  // nothing is buffered here
}

int socket_create(BIO* bio) {
    // Marked initialised at once; new_socket_bio sets the descriptor right after BIO_new returns.
    BIO_set_init(bio, 1);
    return 1;
}

// Made once and never freed: connections may still be ending while the
// process exits, and the method table is constant.
BIO_METHOD* socket_method() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "lan socket");
        if (m) {
            BIO_meth_set_write(m, socket_write);
            BIO_meth_set_read(m, socket_read);
            BIO_meth_set_ctrl(m, socket_ctrl);
            BIO_meth_set_create(m, socket_create);
        }
        return m;
    }();
    return method;
}

}  // namespace

BIO* new_socket_bio(int fd) {
    BIO_METHOD* method = socket_method();
    // If building the method failed, the static holds null, so this and every later call returns
    // null.
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (bio) BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    return bio;
}

}  // namespace backup::net
