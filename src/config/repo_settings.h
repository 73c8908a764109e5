// "repo.xml": the default repository, the mail mirror, the removable-volume
// copy and the clean task's own element.
#pragma once

#include <optional>
#include <string>

#include "src/config/locator_cipher.h"
#include "src/config/settings.h"

namespace backup {

class RepoSettings : public Settings {
  public:
    // The volume that receives automatic repository copies.
    struct UsbVolume {
        std::string signature;  // volume_signature() of the volume
        std::string path;       // repository folder relative to the volume's root
    };

    // Locators are enciphered under the process-wide installation identity.
    RepoSettings();
    // ... or under the given installation key (tests, `identity join`).
    explicit RepoSettings(const InstallationKey& installation_key, const std::string& folder = {});

    // Empty when none is stored, or when it does not decipher under this
    // object's key (locator_problem() then says so).
    std::string repo_url() const;
    void set_repo_url(std::string_view locator);
    std::string email_url() const;
    void set_email_url(std::string_view locator);
    // A mail repository is configured (a non-empty locator).
    bool has_email_url() const;

    // What keeps the default repository or the mailbox from being known: a
    // damaged file, or a stored locator that does not decipher under the
    // installation key (the identity file was replaced or damaged, or this
    // file was made by another installation), naming the key by its
    // fingerprint. ok otherwise.
    Status locator_problem() const;

    // The attribute allow_shared_folder="1" lets a repository folder that
    // other users can write (or that another user owns) be used.
    bool allow_shared_folder() const;

    // Re-enciphers the locators present under another installation key;
    // later reads and writes use that key.
    void rekey(const InstallationKey& installation_key);

    // The clean task's element, emptied for the task to write itself into.
    XmlNode& clean();
    // The clean task's element as stored, or null. Points into this
    // object, so it is refused on a temporary.
    const XmlNode* stored_clean() const&;
    const XmlNode* stored_clean() const&& = delete;

    // "auto_backup", appended when missing.
    XmlNode& auto_backup();
    // Only the first child of "auto_backup" counts, and only when it is "usb_volume".
    std::optional<UsbVolume> usb_volume() const;
    void set_usb_volume(const UsbVolume& volume);

  private:
    std::string read_locator(std::string_view name) const;
    void write_locator(std::string_view name, std::string_view locator);

    LocatorKey locator_key_;
    std::string key_fingerprint_;
    std::string identity_file_;
};

}  // namespace backup
