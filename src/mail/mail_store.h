// The mailbox as an object store: one message per envelope, found by the
// index the session built. Messages are never removed or replaced, so an
// object keeps the form it was first written in; it reads and writes, and
// has no upkeep (nothing is listed or removed).
#pragma once

#include <memory>

#include "src/content/object_store.h"
#include "src/mail/mail_session.h"

namespace backup {

class MailStore final : public ObjectReader, public ObjectWriter {
  public:
    explicit MailStore(std::shared_ptr<MailSession> session) : session_(std::move(session)) {}

    bool exists(const Id& id) override;
    // Exception(not_found) for an id the mailbox does not hold.
    void read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id) override;
    // Exception(failed) for an id already held: nothing is sent.
    Status write_raw(const uint8_t* envelope, uint64_t length, const Id& id) override;
    Status replace_raw(const uint8_t*, uint64_t, const Id&) override { return ok; }
    void commit() override {}

  private:
    std::shared_ptr<MailSession> session_;
};

}  // namespace backup
