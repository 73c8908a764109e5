// One open mailbox: the logged-in IMAP client with the mailbox selected,
// the index of its messages, and the catalogue copy in the cache folder. The
// mail repository's object store and catalogue share it, and its mutex
// serialises every use of the client and the catalogue. Ending the session
// uploads a changed catalogue, closes the mailbox (which expunges the
// superseded catalogue message), logs out and removes the cache folder.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kit/net/imap.h"
#include "src/catalogue/catalogue.h"
#include "src/crypto/repo_cipher.h"
#include "src/mail/mail_locator.h"
#include "src/mail/mail_message.h"
#include "src/mail/mailbox_index.h"
#include "src/platform/folder_lock.h"

namespace backup {

struct MailSessionSetup {
    MailLocator locator;
    std::string app_data_folder;  // the cache folder goes below it
    MailSender sender;
    std::string ca_file;  // further trusted roots for the IMAP server; may be empty
    bool read_only = false;
};

class MailSession {
  public:
    // Connects, logs in, creates and selects the mailbox, indexes it and
    // fetches the catalogue. Throws Exception(failed) when any step is
    // refused or the connection fails (naming the server, errno kept).
    MailSession(const MailSessionSetup& setup, const CatalogueKey& catalogue_key);
    ~MailSession();
    MailSession(const MailSession&) = delete;
    MailSession& operator=(const MailSession&) = delete;

    // Every member below expects the mutex held.
    std::mutex& mutex() { return mutex_; }

    const MailboxIndex& index() const { return index_; }
    // Appends an object's message and indexes it; failed when the message's
    // UID cannot be learnt (the object is then written again later).
    Status append_object(const Id& id, std::string_view envelope);
    // Copies body part 2 (the attachment) of `uid`, decoded, into `buffer`,
    // at most `capacity` bytes; asks the server for no more base64 than that
    // needs unless `capacity` is all ones. Returns the bytes written.
    uint64_t fetch_attachment(uint32_t uid, uint8_t* buffer, uint64_t capacity);

    Catalogue& catalogue() { return catalogue_; }
    bool read_only() const { return read_only_; }
    void mark_changed() { changed_ = true; }
    bool changed() const { return changed_; }

    const std::string& cache_folder() const { return cache_folder_; }

  private:
    void connect(const MailLocator& locator);
    void select_and_index();
    void fetch_catalogue();
    void open_catalogue(const CatalogueKey& key);
    // The UID of a message just appended: from APPENDUID, else the newest
    // message of that subject newer than `older_than`; none when unknown.
    std::optional<uint32_t> append_message(const MailPart& part, uint32_t older_than);
    void upload_catalogue();
    void end_session() noexcept;

    std::unique_ptr<FolderLock> cache_lock_;
    kit::net::Imap client_;
    std::string mailbox_;
    std::string cache_folder_;
    std::string catalogue_path_;
    MailSender sender_;
    bool read_only_;
    MailboxIndex index_;
    Catalogue catalogue_;
    bool changed_ = false;
    std::mutex mutex_;
};

// Base64 characters that carry the first `capacity` bytes of an attachment,
// with the CR LF of every complete 76-character line before them.
uint64_t base64_fetch_length(uint64_t capacity);

// The cache folder of a mailbox: APP_DATA/USER@HOST/MAILBOX, each name kept
// inside its folder ("/" and a leading "." escaped).
std::string mail_cache_folder(const std::string& app_data_folder, const MailLocator& locator);

}  // namespace backup
