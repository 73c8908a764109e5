/*
 * Keeps one IMAP session to a mailbox. Opening connects, logs in, creates and selects the mailbox,
 * and indexes every message by subject. It then decodes the catalogue message into a file in a
 * locked cache folder and opens it with the installation's key. Objects are appended as messages
 * and read back by UID, base64-decoded into a bounded caller buffer. Ending uploads a changed
 * catalogue as a new message, flags the old one deleted, logs out and removes the cache folder.
 */
#include "src/mail/mail_session.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "kit/iostream/filter/base64.h"
#include "kit/iostream/filter/ofilter_buf.h"
#include "kit/net/imap_syntax.h"
#include "src/base/exception.h"
#include "src/mail/mail_append.h"
#include "src/platform/report.h"

namespace backup {
namespace {

namespace fs = std::filesystem;
using kit::net::Imap;
using Decoding = kit::iostream::filter::OFilterBuf<kit::iostream::filter::base64::Decoder>;

constexpr char kCatalogueSubject[] = "database";
constexpr char kCatalogueName[] = "backup.db";
// Every fetch reads MIME body part 2, the attachment; the note comes before it in the composed
// message.
constexpr char kAttachmentPart[] = "2";

// Keeps a name as one path component: "%" is escaped first so the other escapes stay unambiguous,
// e.g. "a/b%" becomes "a%2Fb%25".
std::string escaped_name(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '%')
            out += "%25";
        else if (c == '/')
            out += "%2F";
        else
            out += c;
    }
    // Only a leading dot is escaped, so ".." becomes "%2E." and can no longer name the parent
    // folder.
    if (!out.empty() && out[0] == '.') out.replace(0, 1, "%2E");
    return out;
}

// Writes into a caller's buffer and drops whatever does not fit.
class BoundedBuffer : public std::streambuf {
  public:
    BoundedBuffer(uint8_t* buffer, uint64_t capacity) : buffer_(buffer), capacity_(capacity) {}
    uint64_t written() const { return written_; }

  protected:
    // Reports the whole size as written even when it keeps less, so the stream and the decoder
    // above it stay good past the capacity. E.g. capacity 10, written 8, size 5: 2 bytes are kept
    // and 5 is returned.
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        // Cannot go below zero, since written_ only grows by at most room.
        const uint64_t room = capacity_ - written_;
        const uint64_t taken = std::min<uint64_t>(room, static_cast<uint64_t>(size));
        std::memcpy(buffer_ + written_, data, taken);
        written_ += taken;
        return size;
    }
    // No put area is set, so every byte reaches here or xsputn; eof is acknowledged without
    // writing.
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        xsputn(&byte, 1);
        return c;
    }

  private:
    uint8_t* buffer_;
    uint64_t capacity_;
    uint64_t written_ = 0;
};

// Must match the object pattern in mailbox_index.cc, or appended objects would not be indexed when
// the mailbox is next opened.
std::string object_subject(const Id& id) {
    return "obj_" + to_hex(id);
}

std::string read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The errno of the failed open is kept in the exception.
    if (!in) STOWBOX_THROW(failed, errno);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Every 3 bytes take 4 characters, and every full 57 bytes fill a 76-character line followed by CR
// LF. E.g. capacity 100 gives 4*34 + 2*1 = 138, which is 76 characters, CR LF, then 60 more.
uint64_t base64_fetch_length(uint64_t capacity) {
    return 4 * ((capacity + 2) / 3) + 2 * (capacity / 57);
}

// E.g. user "a", host "h", mailbox "x/y" gives APP/a@h/x%2Fy.
std::string mail_cache_folder(const std::string& app_data_folder, const MailLocator& locator) {
    return app_data_folder + "/" + escaped_name(locator.user + "@" + locator.host) + "/" +
           escaped_name(locator.mailbox);
}

// catalogue_path_ is declared after cache_folder_, so its initialiser sees the folder already
// built; keep that member order.
MailSession::MailSession(const MailSessionSetup& setup, const CatalogueKey& catalogue_key)
    : client_(setup.ca_file),
      mailbox_(setup.locator.mailbox),
      cache_folder_(mail_cache_folder(setup.app_data_folder, setup.locator)),
      catalogue_path_(cache_folder_ + "/" + kCatalogueName),
      sender_(setup.sender),
      read_only_(setup.read_only) {
    // One process at a time uses a mailbox's cache folder: another one would
    // delete the catalogue copy this one still has to upload. The lock sits
    // beside the folder, which goes at the end of every session.
    const std::string lock_folder = cache_folder_ + ".lock";
    // Both folders are made; any error other than success throws os_error with its code.
    for (const std::string& folder : {cache_folder_, lock_folder}) {
        std::error_code made;
        fs::create_directories(folder, made);
        if (made) STOWBOX_THROW(os_error, made.value());
    }
    cache_lock_ = std::make_unique<FolderLock>(lock_folder, false);
    std::error_code ignored;
    // Errors are ignored because there is usually no file to remove.
    fs::remove(catalogue_path_, ignored);  // a killed session's copy
    // Outside the try: connect ends the session itself before it rethrows.
    connect(setup.locator);
    // A throwing constructor runs no destructor, so each failure below must end the session here.
    try {
        select_and_index();
        // Without a catalogue message nothing is fetched, and the catalogue is opened at a path
        // that holds no file.
        if (index_.catalogue) fetch_catalogue();
        open_catalogue(catalogue_key);
    } catch (...) {
        end_session();
        throw;
    }
}

MailSession::~MailSession() {
    // Closed first, so the file is complete before upload_catalogue reads it.
    catalogue_.close_catalogue();
    if (changed_ && !read_only_) {
        try {
            upload_catalogue();
        } catch (...) {
            // A failed upload is reported rather than thrown, since it happens in a destructor.
            report_bug(STOWBOX_MODULE, __LINE__, "the mail catalogue could not be uploaded");
        }
    }
    // Removes the cache folder while cache_lock_ is still held; that member is destroyed only
    // after this body.
    end_session();
}

void MailSession::connect(const MailLocator& locator) {
    try {
        // Uses the client's own error text when it has one, else names the host.
        if (client_.open(locator.host, locator.port) != Imap::ok)
            STOWBOX_THROW_MSG(failed, client_.open_errno(),
                              client_.open_error().empty()
                                  ? "cannot reach the mail server " + locator.host
                                  : "cannot reach " + client_.open_error());
        std::string answer;
        if (client_.login(locator.user, locator.password, &answer) != Imap::ok)
            STOWBOX_THROW_MSG(failed, 0, "the mail server refused the login: " + answer);
        if (client_.create(mailbox_) != Imap::ok)
            STOWBOX_THROW_MSG(failed, 0, "cannot create the mailbox " + mailbox_);
    } catch (...) {
        end_session();
        throw;
    }
}

// SELECT through a handler: the message count tells an empty mailbox (whose
// FETCH 1:* the server refuses) from a failed listing.
void MailSession::select_and_index() {
    const std::optional<std::string> name = kit::net::imap::astring(mailbox_);
    if (!name) STOWBOX_THROW_MSG(failed, 0, "the mailbox name " + mailbox_ + " cannot be sent");
    ExistsCounter selected;
    if (client_.command("SELECT " + *name, selected) != Imap::ok)
        STOWBOX_THROW_MSG(failed, 0, "cannot select the mailbox " + mailbox_);
    // A SELECT with no EXISTS line counts as zero messages.
    const uint64_t messages = selected.exists.value_or(0);
    SubjectIndexer indexer(index_);
    const Imap::Result listed =
        client_.command("FETCH 1:* (UID BODY[HEADER.FIELDS (SUBJECT)])", indexer);
    // Going on with an empty index would start an empty catalogue that
    // later replaces the real one.
    if (listed != Imap::ok && messages != 0)
        STOWBOX_THROW_MSG(failed, 0, "cannot list the messages of the mailbox " + mailbox_);
}

void MailSession::fetch_catalogue() {
    std::ofstream file(catalogue_path_, std::ios::binary | std::ios::trunc);
    Imap::Result fetched;
    {
        // The inner scope destroys the decoder before the file closes, so its last decoded bytes
        // reach the file.
        Decoding decoding(file);
        std::ostream out(&decoding);
        // Length 0 asks for the whole part.
        fetched = client_.uid_fetch_part(*index_.catalogue, kAttachmentPart, 0, out);
        out.flush();
        // A write or decoding error on the stream counts as a failed fetch.
        if (!out) fetched = Imap::bad;
    }
    file.close();
    // Checked after close, so an error while closing also fails the fetch.
    if (fetched != Imap::ok || !file)
        STOWBOX_THROW_MSG(
            failed, 0,
            "cannot fetch the catalogue of the mailbox " + mailbox_ + " into " + catalogue_path_);
}

void MailSession::open_catalogue(const CatalogueKey& key) {
    try {
        // Any Exception from opening is turned into one failed message naming the mailbox.
        catalogue_.open_catalogue(catalogue_path_, &key, false);
    } catch (const Exception&) {
        // another organisation's catalogue, or none
        STOWBOX_THROW_MSG(failed, 0,
                          "the catalogue of the mailbox " + mailbox_ +
                              " cannot be read with this installation's key");
    }
    if (catalogue_.check_version() != ok)
        STOWBOX_THROW_MSG(failed, 0,
                          "the catalogue of the mailbox " + mailbox_ + " has an unknown version");
}

std::optional<uint32_t> MailSession::append_message(const MailPart& part, uint32_t older_than) {
    // older_than lets the fallback UID lookup tell the new message from an older one of the same
    // subject. Objects pass 0, the catalogue passes its old UID.
    return append_with_uid(client_, mailbox_, compose_mail_message(part, sender_), part.subject,
                           older_than);
}

Status MailSession::append_object(const Id& id, std::string_view envelope) {
    const std::string hex = to_hex(id);
    const std::optional<uint32_t> uid = append_message({object_subject(id), hex, envelope}, 0);
    // The index is left unchanged, so exists() still reports the object as absent.
    if (!uid) return failed;
    index_.objects[id] = *uid;
    return ok;
}

uint64_t MailSession::fetch_attachment(uint32_t uid, uint8_t* buffer, uint64_t capacity) {
    // All ones means no limit, and length 0 fetches the whole part. E.g. capacity 100 requests 138
    // characters, and BoundedBuffer drops any decoded bytes past 100.
    const uint64_t length = capacity == UINT64_MAX ? 0 : base64_fetch_length(capacity);
    BoundedBuffer bytes(buffer, capacity);
    std::ostream sink(&bytes);
    Imap::Result fetched;
    {
        // The decoder is destroyed before written() is read, so its last bytes are counted.
        Decoding decoding(sink);
        std::ostream out(&decoding);
        fetched = client_.uid_fetch_part(uid, kAttachmentPart, length, out);
        out.flush();
        if (!out) fetched = Imap::bad;
    }
    if (fetched != Imap::ok)
        STOWBOX_THROW_MSG(
            failed, 0,
            "cannot fetch the message " + std::to_string(uid) + " of the mailbox " + mailbox_);
    return bytes.written();
}

void MailSession::upload_catalogue() {
    const std::string file = read_whole_file(catalogue_path_);
    const std::optional<uint32_t> uid =
        append_message({kCatalogueSubject, kCatalogueName, file}, index_.catalogue.value_or(0));
    if (!uid) {
        report_bug(STOWBOX_MODULE, __LINE__, "the mail catalogue message got no UID");
        // On failure the old catalogue message is left unflagged.
        return;  // changed stays set
    }
    changed_ = false;
    if (index_.catalogue) client_.uid_store_deleted(*index_.catalogue);
    index_.catalogue = uid;
}

void MailSession::end_session() noexcept {
    try {
        // Skips CLOSE and LOGOUT on a session that is already logged out; disconnect still runs.
        if (client_.state() != Imap::logged_out) {
            client_.close_mailbox();
            client_.logout();
        }
        client_.disconnect();
    } catch (...) {
        // the connection is gone already
    }
    std::error_code ignored;
    // Removes the catalogue copy with the folder; removal errors are ignored.
    fs::remove_all(cache_folder_, ignored);
}

}  // namespace backup
