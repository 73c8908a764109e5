// Fuzzes the IMAP response parser: the input is everything the server says,
// fed in small pieces, to a client that runs through a whole session of the
// mail repository (greeting, login, create, select, append, fetch, store,
// close, logout). Whatever the server says, every call must return.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "kit/net/imap.h"
#include "kit/net/imap_response.h"
#include "kit/net/transport.h"

namespace {

using kit::net::Imap;

// Serves the input in pieces of a size taken from the input itself, so the
// parser meets buffer boundaries everywhere; writes always succeed.
class InputTransport : public kit::net::Transport {
  public:
    InputTransport(const uint8_t* bytes, size_t size, size_t piece)
        : bytes_(bytes), size_(size), piece_(piece) {}

    size_t read_some(char* buffer, size_t size) override {
        const size_t count = std::min({size, piece_, size_ - position_});
        std::copy_n(bytes_ + position_, count, buffer);
        position_ += count;
        return count;
    }
    bool write_all(const char*, size_t) override { return true; }

  private:
    const uint8_t* bytes_;
    size_t size_;
    size_t piece_;
    size_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1) return 0;
    const size_t piece = 1 + bytes[0] % 64;
    Imap imap;
    imap.open(std::make_unique<InputTransport>(bytes + 1, size - 1, piece));
    std::uint32_t uid = 0;
    imap.login("user", "secret");
    imap.create("Stowbox");
    imap.select("Stowbox");
    imap.append("Stowbox", "Subject: x\r\n\r\nbody\r\n", uid);
    std::ostringstream whole, part;
    imap.uid_fetch_part(uid, "1", 0, whole);
    imap.uid_fetch_part(uid, "2", 16, part);
    imap.uid_store_deleted(uid);
    Imap::Response status;
    imap.command("NOOP", status);
    imap.close_mailbox();
    imap.logout();
    return 0;
}
