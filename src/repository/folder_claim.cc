/*
 * Keeps one random repository id in two places, the catalogue setting folder_id and the file
 * folder.id, and compares them to tell whether the catalogue is the one the folder's packs were
 * written with. claim_if_new writes a fresh id only on a writable open of a folder with no packs
 * whose claim is not already own. catalogue_claim reads both places and answers own, foreign or
 * unknown.
 */
#include "src/repository/folder_claim.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <array>

#include "src/base/hex.h"
#include "src/config/atomic_file.h"
#include "src/platform/unique_fd.h"
#include "src/repository/local_repo.h"
#include "src/repository/repository.h"

namespace backup {

const char* const kFolderIdFile = "folder.id";
const char* const kFolderIdSetting = "folder_id";

namespace {

constexpr size_t kIdBytes = 16;

std::string id_path(const LocalRepo& repo) {
    return repo.folder() + "/" + kFolderIdFile;
}

// Empty when missing, unreadable or a link someone planted.
std::string read_folder_id(const LocalRepo& repo) {
    const UniqueFd fd(::open(id_path(repo).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return {};
    // Room for 32 hex digits, a newline and one more byte, so a longer file keeps its extra bytes
    // and is rejected below.
    std::array<char, 2 * kIdBytes + 2> text{};
    const ssize_t n = ::read(fd.get(), text.data(), text.size());
    if (n <= 0) return {};
    std::string id(text.data(), static_cast<size_t>(n));
    while (!id.empty() && id.back() == '\n') id.pop_back();
    // After trailing newlines are dropped, anything but exactly 32 characters reads as no id.
    return id.size() == 2 * kIdBytes ? id : std::string();
}

}  // namespace

Status claim_if_new(LocalRepo& repo) {
    // Once a pack exists, a new id could no longer show that the catalogue saw the packs begin.
    if (repo.read_only() || repo.pack_count() != 0) return ok;
    if (catalogue_claim(repo) == CatalogueClaim::own) return ok;
    std::array<uint8_t, kIdBytes> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return Status(failed, 0, "no random bytes from the system for a repository id");
    const std::string id = hex_lower(bytes.data(), bytes.size());
    // The file first: a crash before the setting leaves a mismatch, which
    // the next open of the still pack-less folder claims again.
    if (const Status s = write_file_atomically(id_path(repo), id + "\n", 0600); s != ok) return s;
    if (const Status s = repo.set_setting(rtl::U8String(kFolderIdSetting), rtl::U8String(id));
        s != ok)
        return Status(s.code(), 0, "cannot record the repository id in " + repo.folder() +
                                       "/backup.db");
    return ok;
}

CatalogueClaim catalogue_claim(LocalRepo& repo) {
    const std::string in_catalogue = repo.get_setting(rtl::U8String(kFolderIdSetting)).str();
    const std::string in_folder = read_folder_id(repo);
    // A missing id on either side gives unknown, never foreign.
    if (in_catalogue.empty() || in_folder.empty()) return CatalogueClaim::unknown;
    return in_catalogue == in_folder ? CatalogueClaim::own : CatalogueClaim::foreign;
}

CatalogueClaim catalogue_claim(const Repository& repo) {
    const std::shared_ptr<LocalRepo> local = local_repository_of(repo);
    return local ? catalogue_claim(*local) : CatalogueClaim::unknown;
}

}  // namespace backup
