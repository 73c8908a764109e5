/*
 * Reads, writes and creates the installation identity file and the organisation file, both small
 * "name=value" text files. Reading runs through read_text_file, parse_fields and the checked_*
 * validators, and every failure raises IdentityError whose message starts with the file's path.
 * Writing goes through write_file_atomically with mode 0600. open_identity makes a new identity
 * only when none is stored and "repo.xml" names no locators. join_organisation rewrites those
 * locators under the new key before saving the identity, and undoes the rewrite when that save
 * fails.
 */
#include "src/config/identity_file.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "src/base/hex.h"
#include "src/config/atomic_file.h"
#include "src/config/repo_settings.h"
#include "src/config/settings.h"

namespace backup {
namespace {

constexpr char kOrganisationField[] = "organisation";
constexpr char kMachineField[] = "machine";
constexpr char kKeyField[] = "key";
constexpr mode_t kSecretMode = 0600;
constexpr uint32_t kMachineFirst = 100000000;  // 9 digits, the first not 0
// Machine numbers are kMachineFirst plus a value below kMachineSpan, that is 100000000 to
// 999999999.
constexpr uint32_t kMachineSpan = 900000000;

using Fields = std::map<std::string, std::string, std::less<>>;

// `os_code` is the errno behind `problem`, 0 when none.
[[noreturn]] void fail(const std::string& path, const std::string& problem, int os_code = 0) {
    // A non-zero errno makes the status os_error carrying that code; without one it is a plain
    // failure.
    throw IdentityError(Status(os_code != 0 ? os_error : failed, os_code, path + ": " + problem),
                        STOWBOX_MODULE, __LINE__);
}

[[noreturn]] void refuse(const std::string& problem) {
    throw IdentityError(Status(failed, 0, problem), STOWBOX_MODULE, __LINE__);
}

// The whole file; none when it does not exist. Other failures raise.
std::optional<std::string> read_text_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail(path, "cannot be read", errno);
    }
    std::string content;
    char buffer[4096];
    ssize_t got = 0;
    // Reading ends only when read returns 0 at end of file; EINTR retries, and any other error
    // saves errno before close, which may overwrite it, then raises.
    while ((got = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            fail(path, "cannot be read", error);
        }
        content.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return content;
}

std::string read_existing_file(const std::string& path) {
    auto content = read_text_file(path);
    if (!content) fail(path, "does not exist");
    return *content;
}

// "name=value" lines; only the `allowed` names, each at most once.
Fields parse_fields(const std::string& path, std::string_view text,
                    const std::set<std::string_view>& allowed) {
    Fields fields;
    size_t line_number = 0;
    while (!text.empty()) {
        // A last line without a newline gives npos, so end becomes the text's size and
        // remove_prefix stops at the end instead of overrunning.
        const size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        // Blank and comment lines are counted too, so the number in a message matches the line in
        // the file.
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        // Only the first '=' splits, so "key=a=b" gives the name "key" and the value "a=b".
        const size_t equals = line.find('=');
        const std::string where = "is damaged: line " + std::to_string(line_number);
        if (equals == std::string_view::npos) fail(path, where + " is not name=value");
        const std::string_view name = line.substr(0, equals);
        if (!allowed.contains(name)) fail(path, where + " has an unknown name");
        // emplace fails when the name is already present, so a repeated line is an error rather
        // than the later value winning.
        if (!fields.emplace(name, line.substr(equals + 1)).second)
            fail(path, where + " repeats \"" + std::string(name) + "\"");
    }
    return fields;
}

const std::string& field(const std::string& path, const Fields& fields, const char* name) {
    const auto found = fields.find(name);
    if (found == fields.end()) fail(path, std::string("is damaged: no \"") + name + "\" line");
    return found->second;
}

bool is_organisation_text(const std::string& text) {
    if (text.empty()) return false;
    // Control characters would break the line format.
    for (size_t at = 0; at < text.size();) {
        // Any byte below 0x20, including tab and newline, rejects the name, and so does a sequence
        // length of 0 from the UTF-8 check.
        if (static_cast<unsigned char>(text[at]) < 0x20) return false;
        const size_t length = rtl::utf8_sequence_length(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

rtl::U8String checked_organisation(const std::string& path, const Fields& fields) {
    const std::string& name = field(path, fields, kOrganisationField);
    if (!is_organisation_text(name)) fail(path, "is damaged: the organisation is not a UTF-8 name");
    return name;
}

InstallationKey checked_key(const std::string& path, const Fields& fields) {
    // The value never goes into a message: it is the organisation's secret.
    const auto bytes = parse_hex_lower(field(path, fields, kKeyField));
    InstallationKey key;
    // The hex must decode and yield exactly as many bytes as the key holds; a wrong length and a
    // failed decoding give the same message.
    if (!bytes || bytes->size() != key.size())
        fail(path, "is damaged: the key is not 64 lower-case hexadecimal digits");
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

std::string organisation_lines(const rtl::U8String& organisation, const InstallationKey& key) {
    // Both save_identity and export_organisation build their files from these lines, which is why
    // an identity file can be read as an organisation file.
    return std::string(kOrganisationField) + "=" + organisation + "\n" + kKeyField + "=" +
           hex_lower(key.data(), key.size()) + "\n";
}

void write_secret_file(const std::string& path, const std::string& content) {
    if (const Status written = write_file_atomically(path, content, kSecretMode); written != ok)
        fail(path, "cannot be written", written.os_code());
}

void random_bytes(uint8_t* out, size_t length) {
    // RAND_bytes signals success only with 1; any other result stops identity creation instead of
    // going on with unfilled bytes.
    if (RAND_bytes(out, static_cast<int>(length)) != 1)
        refuse("no random bytes from the system for a new installation identity");
}

std::string random_machine() {
    // Rejection sampling keeps the digits uniform.
    constexpr uint32_t kLimit = UINT32_MAX / kMachineSpan * kMachineSpan;
    // UINT32_MAX / 900000000 is 4, so kLimit is 3600000000; values at or above it are drawn again,
    // and the remainder is then even over 0 to 899999999.
    uint32_t value = 0;
    do {
        random_bytes(reinterpret_cast<uint8_t*>(&value), sizeof value);
    } while (value >= kLimit);
    return std::to_string(kMachineFirst + value % kMachineSpan);
}

// Whether "repo.xml" already names a repository or a mailbox.
bool locators_configured(const std::string& folder) {
    const auto tree = XmlNode::read_file(settings_path("repo.xml", folder));
    // A missing or unreadable "repo.xml" yields no tree and counts as having no locators, as does
    // a root of another name or two empty URL elements.
    return tree && tree->name() == "repository" &&
           (!tree->get("repo_url").empty() || !tree->get("email_url").empty());
}

void reencipher_locators(const std::string& folder, const InstallationKey& old_key,
                         const InstallationKey& new_key) {
    RepoSettings settings(old_key, folder);
    // When the settings did not load, there is nothing to rewrite.
    if (!settings.loaded()) return;
    settings.rekey(new_key);
    if (const Status saved = settings.save(); saved != ok)
        fail(settings.path(), "cannot be written", saved.os_code());
}

}  // namespace

std::string identity_path(const std::string& folder) {
    return settings_path(kIdentityFileName, folder);
}

bool is_machine_text(std::string_view machine) {
    // Only ASCII '0' to '9' pass, so "0" is accepted while signs, spaces and an empty string are
    // not.
    return !machine.empty() &&
           std::all_of(machine.begin(), machine.end(), [](char c) { return c >= '0' && c <= '9'; });
}

InstallationIdentity new_identity() {
    InstallationIdentity identity;
    identity.organisation = "default";
    identity.machine = random_machine();
    random_bytes(identity.key.data(), identity.key.size());
    return identity;
}

InstallationIdentity load_identity(const std::string& folder) {
    const std::string path = identity_path(folder);
    const Fields fields = parse_fields(path, read_existing_file(path),
                                       {kOrganisationField, kMachineField, kKeyField});
    InstallationIdentity identity;
    identity.organisation = checked_organisation(path, fields);
    identity.machine = field(path, fields, kMachineField);
    if (!is_machine_text(identity.machine))
        fail(path, "is damaged: the machine is not decimal digits");
    identity.key = checked_key(path, fields);
    return identity;
}

void save_identity(const InstallationIdentity& identity, const std::string& folder) {
    const std::string path = identity_path(folder);
    if (!is_organisation_text(identity.organisation) || !is_machine_text(identity.machine))
        fail(path, "not written: the organisation or machine is not valid");
    write_secret_file(path, "# Stowbox installation identity. Keep it secret: it holds the key.\n" +
                                std::string(kMachineField) + "=" + identity.machine + "\n" +
                                organisation_lines(identity.organisation, identity.key));
}

InstallationIdentity open_identity(const std::string& folder) {
    const std::string path = identity_path(folder);
    // The file is read once to test whether it exists and again inside load_identity; a file that
    // exists but cannot be read raises here.
    if (read_text_file(path)) return load_identity(folder);
    if (locators_configured(folder))
        fail(path,
             "is missing, but repo.xml names repositories made under its key; restore it "
             "from a backup or join the organisation again (identity join)");
    InstallationIdentity identity = new_identity();
    // Saving before returning means the next start-up loads the same machine and key.
    save_identity(identity, folder);
    return identity;
}

void export_organisation(const InstallationIdentity& identity, const std::string& file) {
    write_secret_file(file, "# Stowbox organisation file. Keep it secret: it holds the key.\n" +
                                organisation_lines(identity.organisation, identity.key));
}

Organisation read_organisation(const std::string& file) {
    const Fields fields = parse_fields(file, read_existing_file(file),
                                       {kOrganisationField, kMachineField, kKeyField});
    return {checked_organisation(file, fields), checked_key(file, fields)};
}

InstallationIdentity join_organisation(const std::string& organisation_file,
                                       const std::optional<std::string>& machine,
                                       const std::string& folder) {
    const Organisation organisation = read_organisation(organisation_file);
    // The machine text is checked before any file is touched, so a bad value changes nothing.
    if (machine && !is_machine_text(*machine))
        refuse("the machine \"" + *machine + "\" is not decimal digits");
    // When no identity is stored yet, open_identity creates and saves one, and its key is then the
    // one the locators are moved away from.
    const InstallationIdentity current = open_identity(folder);
    InstallationIdentity joined{organisation.name, machine.value_or(current.machine),
                                organisation.key};
    // The locators are rewritten before the identity is saved; if that save fails, "repo.xml"
    // would be under a key no file holds, so the handler moves it back to the current key and
    // rethrows the save's error.
    reencipher_locators(folder, current.key, joined.key);
    try {
        save_identity(joined, folder);
    } catch (const IdentityError&) {
        try {
            reencipher_locators(folder, joined.key, current.key);  // back to the stored key
        } catch (const IdentityError&) {
            // The first failure is the one to report.
        }
        throw;
    }
    return joined;
}

}  // namespace backup
