#include "src/config/repo_settings.h"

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

}  // namespace

RepoSettings::RepoSettings() : RepoSettings(installation_identity().key) {}

RepoSettings::RepoSettings(const InstallationKey& installation_key, const std::string& folder)
    : Settings("repo.xml", "repository", {}, {}, folder),
      locator_key_(derive_locator_key(installation_key)) {}

std::string RepoSettings::read_locator(std::string_view name) const {
    return decipher_locator(locator_key_, root().get(name));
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
        if (root().find(name) == nullptr) continue;
        const std::string locator = read_locator(name);
        root().set(name, encipher_locator(new_key, locator));
    }
    locator_key_ = new_key;
}

XmlNode& RepoSettings::clean() {
    XmlNode& element = root().find_or_append(kClean);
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
    return UsbVolume{volume.get(kSignature), volume.get(kPath)};
}

void RepoSettings::set_usb_volume(const UsbVolume& volume) {
    XmlNode& element = auto_backup();
    element.clear();
    XmlNode& entry = element.append(kUsbVolume);
    entry.set(kSignature, volume.signature);
    entry.set(kPath, volume.path);
}

}  // namespace backup
