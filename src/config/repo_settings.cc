#include "src/config/repo_settings.h"

#include "src/config/installation_identity.h"

namespace backup {
namespace {

constexpr wchar_t kRepoUrl[] = L"repo_url";
constexpr wchar_t kEmailUrl[] = L"email_url";
constexpr wchar_t kClean[] = L"clean";
constexpr wchar_t kAutoBackup[] = L"auto_backup";
constexpr wchar_t kUsbVolume[] = L"usb_volume";
constexpr wchar_t kSignature[] = L"signature";
constexpr wchar_t kPath[] = L"path";

}  // namespace

RepoSettings::RepoSettings() : RepoSettings(installation_identity().key) {}

RepoSettings::RepoSettings(const InstallationKey& installation_key, const std::string& folder)
    : Settings(L"repo.xml", L"repository", {}, {}, folder),
      locator_key_(derive_locator_key(installation_key)) {}

rtl::WString RepoSettings::read_locator(std::wstring_view name) const {
    return decipher_locator(locator_key_, rtl::to_utf8(root().get(name)));
}

void RepoSettings::write_locator(std::wstring_view name, std::wstring_view locator) {
    root().set(name, rtl::from_utf8(encipher_locator(locator_key_, locator)));
}

rtl::WString RepoSettings::repo_url() const {
    return read_locator(kRepoUrl);
}
void RepoSettings::set_repo_url(std::wstring_view locator) {
    write_locator(kRepoUrl, locator);
}
bool RepoSettings::allow_shared_folder() const {
    return root().get(L"allow_shared_folder") == L"1";
}
rtl::WString RepoSettings::email_url() const {
    return read_locator(kEmailUrl);
}
void RepoSettings::set_email_url(std::wstring_view locator) {
    write_locator(kEmailUrl, locator);
}
bool RepoSettings::has_email_url() const {
    return !email_url().empty();
}

void RepoSettings::rekey(const InstallationKey& installation_key) {
    const LocatorKey new_key = derive_locator_key(installation_key);
    for (const wchar_t* name : {kRepoUrl, kEmailUrl}) {
        if (root().find(name) == nullptr) continue;
        const rtl::WString locator = read_locator(name);
        root().set(name, rtl::from_utf8(encipher_locator(new_key, locator)));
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
    return UsbVolume{rtl::to_utf8(volume.get(kSignature)), volume.get(kPath)};
}

void RepoSettings::set_usb_volume(const UsbVolume& volume) {
    XmlNode& element = auto_backup();
    element.clear();
    XmlNode& entry = element.append(kUsbVolume);
    entry.set(kSignature, rtl::from_utf8(volume.signature));
    entry.set(kPath, volume.path);
}

}  // namespace backup
