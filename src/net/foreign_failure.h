// The edge of the network module: what the OS and the libraries below throw
// (boost's system_error, bad_alloc, ios_base::failure, logic_error) leaves
// it as an Exception whose Status names the peer and keeps the system's
// reason, so a caller catching Exception counts a socket error instead of
// ending on it.
#pragma once

#include <string>
#include <utility>

#include "src/base/exception.h"

namespace backup::net {

// Inside a catch block: rethrows the exception being handled, an Exception
// as it is, a foreign one converted. `peer` names the other end ("127.0.0.1:5000").
[[noreturn]] void raise_foreign(const std::string& peer, const char* file, int line);

// Runs `request`, raising what it throws as raise_foreign does.
template <class Request>
decltype(auto) at_peer(const std::string& peer, Request&& request) {
    try {
        return std::forward<Request>(request)();
    } catch (...) {
        raise_foreign(peer, STOWBOX_MODULE, __LINE__);
    }
}

}  // namespace backup::net
