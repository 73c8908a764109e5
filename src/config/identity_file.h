// The files that carry an installation identity.
//
// "identity" in the application-data folder (mode 0600) and the
// organisation file of `export` / `join` are UTF-8 text, one "name=value"
// per line; empty lines and lines starting with '#' are ignored:
//
//     organisation=default
//     machine=123456789
//     key=<64 lower-case hex digits>
//
// The organisation file carries only "organisation" and "key" (a "machine"
// line there is ignored, so an identity file can stand in for one).
// Every function takes the folder explicitly (native path; empty means the
// application-data folder) and raises IdentityError with the file's name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "src/config/installation_identity.h"

namespace backup {

inline constexpr char kIdentityFileName[] = "identity";

struct Organisation {
    rtl::U8String name;
    InstallationKey key{};
};

std::string identity_path(const std::string& folder = {});

// Non-empty and decimal digits only.
bool is_machine_text(std::string_view machine);

// Organisation "default", a random 9-digit machine (never "0"), a random key.
InstallationIdentity new_identity();

// Raises when the file is missing, unreadable or damaged.
InstallationIdentity load_identity(const std::string& folder = {});
// Atomic, mode 0600.
void save_identity(const InstallationIdentity& identity, const std::string& folder = {});

// Start-up: the stored identity; on first use a new one, saved at once. A
// missing file while "repo.xml" already names repositories is an error:
// their locators and keys depend on the lost key, so no new key is made.
InstallationIdentity open_identity(const std::string& folder = {});

// The organisation part of an identity, mode 0600.
void export_organisation(const InstallationIdentity& identity, const std::string& file);
Organisation read_organisation(const std::string& file);

// Takes the organisation and key of `organisation_file` (and `machine` when
// given, else the current one), re-enciphers the locators of "repo.xml"
// under the new key and stores the new identity. Returns it; the running
// process keeps its own until restarted.
InstallationIdentity join_organisation(const std::string& organisation_file,
                                       const std::optional<std::string>& machine,
                                       const std::string& folder = {});

}  // namespace backup
