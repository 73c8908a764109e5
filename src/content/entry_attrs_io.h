// Reading an entry's owners and extended attributes from the file system,
// and putting them back on a restored entry as far as this process may.
#pragma once

#include <string>
#include <string_view>

#include "src/content/folder_attrs.h"
#include "src/platform/env.h"

namespace backup {

// Owner, group and every extended attribute of `path` (not followed when it
// is a link). A file system without extended attributes gives none.
EntryAttrs read_entry_attrs(Env& env, const std::string& path);

// Who may set what: owners only as root or when they are this process's own;
// user.* attributes always, every other namespace (security, trusted, and the
// ACLs in system.posix_acl_*) only as root.
bool may_set_owner(const EntryAttrs& attrs, bool as_root);
bool may_set_xattr(std::string_view name, bool as_root);

// Sets what may be set on the open entry `fd`; returns how many of the
// owner change and attributes the file system refused (never throws).
unsigned apply_entry_attrs(Env& env, int fd, const EntryAttrs& attrs, bool as_root);

// The owner of the link `name` in the folder `parent` (links carry no user
// attributes on Linux); returns 1 when refused, else 0.
unsigned apply_link_owner(Env& env, int parent, const std::string& name, const EntryAttrs& attrs,
                          bool as_root);

}  // namespace backup
