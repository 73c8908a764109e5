/*
 * Reads an entry's owner and extended attributes through Env and sets them back on a restored
 * entry. Reading uses a size query followed by a fetch, and retries when the list or a value grew
 * between the two calls. The pairs are sorted so that equal sets compare equal. Applying checks
 * may_set_owner and may_set_xattr before each change, and counts refusals instead of failing.
 */
#include "src/content/entry_attrs_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace backup {
namespace {

// The list of attribute names, NUL-separated; empty when there are none or
// the file system keeps none.
std::string xattr_names(Env& env, const std::string& path) {
    for (;;) {
        // A zero size or an error both mean there are no names.
        const ssize_t size = env.llistxattr(path, nullptr, 0);
        if (size <= 0) return {};
        std::string names(static_cast<size_t>(size), '\0');
        const ssize_t got = env.llistxattr(path, names.data(), names.size());
        if (got >= 0) return names.substr(0, static_cast<size_t>(got));
        // Any error other than ERANGE on the fetch gives no names at all.
        if (errno != ERANGE) return {};  // ERANGE: it grew meanwhile
    }
}

bool xattr_value(Env& env, const std::string& path, const std::string& name, std::string& value) {
    for (;;) {
        const ssize_t size = env.lgetxattr(path, name, nullptr, 0);
        // An attribute that vanished or cannot be read is left out; an empty value is kept.
        if (size < 0) return false;
        value.assign(static_cast<size_t>(size), '\0');
        const ssize_t got = env.lgetxattr(path, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

}  // namespace

EntryAttrs read_entry_attrs(Env& env, const std::string& path) {
    EntryAttrs attrs;
    struct stat st {};
    // When lstat fails, uid and gid stay 0 and the attributes are still read.
    if (env.lstat(path, &st) == 0) attrs.uid = st.st_uid, attrs.gid = st.st_gid;
    const std::string names = xattr_names(env, path);
    for (size_t at = 0; at < names.size();) {
        const size_t end = names.find('\0', at);
        const std::string name = names.substr(at, end - at);
        // A last name without a trailing NUL is still taken; empty names are skipped below.
        at = end == std::string::npos ? names.size() : end + 1;
        std::string value;
        if (!name.empty() && xattr_value(env, path, name, value))
            attrs.xattrs.emplace_back(name, std::move(value));
    }
    // Pairs are sorted by name, then value, so identical sets compare equal in EntryAttrs == and
    // share one set when the table is encoded.
    std::sort(attrs.xattrs.begin(), attrs.xattrs.end());
    return attrs;
}

bool may_set_owner(const EntryAttrs& attrs, bool as_root) {
    // Without root, both uid and gid must match the effective ids; a file of this user but another
    // group is not chowned.
    return as_root || (attrs.uid == geteuid() && attrs.gid == getegid());
}

bool may_set_xattr(std::string_view name, bool as_root) {
    return as_root || name.starts_with("user.");
}

unsigned apply_entry_attrs(Env& env, int fd, const EntryAttrs& attrs, bool as_root) {
    unsigned refused = 0;
    // Each refusal adds one: a refused chown plus two refused attributes returns 3. Attributes
    // that may not be set are skipped and not counted.
    if (may_set_owner(attrs, as_root) && env.fchown(fd, attrs.uid, attrs.gid) != 0) ++refused;
    for (const auto& [name, value] : attrs.xattrs) {
        if (!may_set_xattr(name, as_root)) continue;
        if (env.fsetxattr(fd, name, value.data(), value.size(), 0) != 0) ++refused;
    }
    return refused;
}

unsigned apply_link_owner(Env& env, int parent, const std::string& name, const EntryAttrs& attrs,
                          bool as_root) {
    if (!may_set_owner(attrs, as_root)) return 0;
    // AT_SYMLINK_NOFOLLOW changes the link itself rather than what it points to.
    return env.fchownat(parent, name, attrs.uid, attrs.gid, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : 1;
}

}  // namespace backup
