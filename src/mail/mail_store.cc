/*
 * Serves object reads and writes through the shared mail session. Each call holds the session's
 * mutex, so the index lookup and the IMAP command that follows run as one step.
 */
#include "src/mail/mail_store.h"

#include "src/base/exception.h"

namespace backup {

bool MailStore::exists(const Id& id) {
    std::lock_guard<std::mutex> lock(session_->mutex());
    return session_->index().objects.contains(id);
}

void MailStore::read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id) {
    std::lock_guard<std::mutex> lock(session_->mutex());
    const auto found = session_->index().objects.find(id);
    if (found == session_->index().objects.end()) STOWBOX_THROW(not_found, 0);
    // capacity goes in as the buffer size and comes back as the number of bytes written.
    capacity = session_->fetch_attachment(found->second, buffer, capacity);
}

Status MailStore::write_raw(const uint8_t* envelope, uint64_t length, const Id& id) {
    std::lock_guard<std::mutex> lock(session_->mutex());
    // Checked before read-only, so a duplicate throws even on a read-only store.
    if (session_->index().objects.contains(id))
        STOWBOX_THROW_MSG(failed, 0, "the object " + to_hex(id) + " is already in the mailbox");
    // A read-only store returns failed without sending anything.
    if (session_->read_only()) return failed;
    return session_->append_object(
        id, std::string_view(reinterpret_cast<const char*>(envelope), length));
}

}  // namespace backup
