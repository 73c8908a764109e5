/*
 * Keeps repo.xml's repository and mail locators enciphered under a key derived from the
 * installation key, next to the clean task's element and the removable-volume entry under
 * "auto_backup". Reads return a locator only when its stored text enciphers back unchanged under
 * the current key. locator_problem() reports the same test as a status naming the key's
 * fingerprint and the identity file. rekey() re-enciphers the stored locators before switching
 * keys, and saving comes from Settings.
 */
#include "src/config/repo_settings.h"

#include "src/base/hex.h"
#include "src/config/identity_file.h"
#include "src/config/installation_identity.h"

namespace backup {
namespace {

constexpr char kRepoUrl[] = "repo_url";
constexpr char kEmailUrl[] = "email_url";
constexpr char kClean[] = "clean";
constexpr char kAutoBackup[] = "auto_backup";
constexpr char kUsbVolume[] = "usb_volume";
constexpr char kSignature[] = "signature";
constexpr char kPath[] = "path";

// Whether enciphered `text` is what `key` makes of what it deciphers to:
// under another key the text deciphers to noise that never enciphers back.
// Text that is not whole blocks of lower-case hex reads as empty anyway.
bool deciphers_under(const LocatorKey& key, const std::string& text) {
    const std::string locator = decipher_locator(key, text);
    // When nothing comes out, the text passes only if it is empty or is not whole 32-character
    // blocks of lower-case hex; well-formed hex that yields nothing fails.
    if (locator.empty()) return text.empty() || text.size() % 32 != 0 || !parse_hex_lower(text);
    return encipher_locator(key, locator) == text;
}

}  // namespace

RepoSettings::RepoSettings() : RepoSettings(installation_identity().key) {}

RepoSettings::RepoSettings(const InstallationKey& installation_key, const std::string& folder)
    : Settings("repo.xml", "repository", {}, {}, folder),
      locator_key_(derive_locator_key(installation_key)),
      key_fingerprint_(InstallationIdentity{{}, {}, installation_key}.fingerprint()),
      identity_file_(identity_path(folder)) {}

std::string RepoSettings::read_locator(std::string_view name) const {
    const std::string text = root().get(name);
    // Checked before the real decipher, so text made under another key reads as empty rather than
    // as noise.
    if (!deciphers_under(locator_key_, text)) return {};
    return decipher_locator(locator_key_, text);
}

Status RepoSettings::locator_problem() const {
    // Damage comes first, because a damaged file's root is empty and the locator checks would then
    // find nothing to report.
    if (damaged()) return damage();
    for (const char* name : {kRepoUrl, kEmailUrl}) {
        if (deciphers_under(locator_key_, root().get(name))) continue;
        return Status(failed, 0,
                      path() + ": the locator \"" + name +
                          "\" does not decipher under the installation key " + key_fingerprint_ +
                          " of " + identity_file_ +
                          ": that file was replaced or damaged, or this one comes from another "
                          "installation; put back the identity file it was made under, or join "
                          "that organisation again ('stowbox-cli identity join FILE')");
    }
    return ok;
}

void RepoSettings::write_locator(std::string_view name, std::string_view locator) {
    root().set(name, encipher_locator(locator_key_, locator));
}

std::string RepoSettings::repo_url() const {
    return read_locator(kRepoUrl);
}
void RepoSettings::set_repo_url(std::string_view locator) {
    write_locator(kRepoUrl, locator);
}
bool RepoSettings::allow_shared_folder() const {
    return root().get("allow_shared_folder") == "1";
}
std::string RepoSettings::email_url() const {
    return read_locator(kEmailUrl);
}
void RepoSettings::set_email_url(std::string_view locator) {
    write_locator(kEmailUrl, locator);
}
bool RepoSettings::has_email_url() const {
    return !email_url().empty();
}

void RepoSettings::rekey(const InstallationKey& installation_key) {
    const LocatorKey new_key = derive_locator_key(installation_key);
    for (const char* name : {kRepoUrl, kEmailUrl}) {
        // Absent locators stay absent rather than being written as enciphered empty text.
        if (root().find(name) == nullptr) continue;
        const std::string locator = decipher_locator(locator_key_, root().get(name));
        root().set(name, encipher_locator(new_key, locator));
    }
    // Switched only after the loop, which must still decipher with the old key.
    locator_key_ = new_key;
}

XmlNode& RepoSettings::clean() {
    XmlNode& element = root().find_or_append(kClean);
    // Emptied in place, so the element keeps its position among the root's children while the task
    // rewrites it.
    element.clear();
    return element;
}

const XmlNode* RepoSettings::stored_clean() const& {
    return root().find(kClean);
}

XmlNode& RepoSettings::auto_backup() {
    return root().find_or_append(kAutoBackup);
}

std::optional<RepoSettings::UsbVolume> RepoSettings::usb_volume() const {
    const XmlNode* element = root().find(kAutoBackup);
    if (element == nullptr || element->children().empty()) return std::nullopt;
    const XmlNode& volume = *element->children().front();
    if (volume.name() != kUsbVolume) return std::nullopt;
    // A missing signature or path comes back as empty text, not as no volume.
    return UsbVolume{volume.get(kSignature), volume.get(kPath)};
}

void RepoSettings::set_usb_volume(const UsbVolume& volume) {
    XmlNode& element = auto_backup();
    // Clearing drops any other children, so the new usb_volume is the first child, the only one
    // usb_volume() reads.
    element.clear();
    XmlNode& entry = element.append(kUsbVolume);
    entry.set(kSignature, volume.signature);
    entry.set(kPath, volume.path);
}

}  // namespace backup
