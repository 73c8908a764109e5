// init --mail: the mailbox that mirrors the default repository. The
// password comes from the terminal without echo or from a file, is checked
// by opening the mailbox, and is stored only inside the enciphered locator.
#pragma once

#include <optional>
#include <string>

namespace cli {

struct MailSetup {
    std::string address;                       // local part "@" the provider's domain
    std::optional<std::string> password_file;  // else the terminal
};

// Refuses an address of another domain before anything is created.
void check_mail_address(const std::string& address);
// Reads the password and opens (and so creates) the mailbox; its locator, for
// the caller to record in repo.xml. A refused login throws a Failure in the
// server's words.
std::string open_mail_mirror(const MailSetup& setup);
// Tells where the backups will be mirrored.
void say_mail_mirror(const std::string& locator);
// When repo.xml names a mailbox: copies the backups between it and the
// default repository both ways, as the service does after a compression.
void sync_mail_mirror();

}  // namespace cli
