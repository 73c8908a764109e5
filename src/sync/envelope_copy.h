// Moves one stored envelope from a source repository to a destination,
// unchanged: written when the destination lacks it, replaced when the
// source holds a shorter (compressed) form, left alone otherwise.
#pragma once

#include <cstdint>

#include "src/content/repo_ex.h"

namespace backup {

enum class EnvelopeCopy { written, replaced, kept };

// Goes through the process-wide envelope buffer, so one object moves at a
// time across all copies. Throws what the repositories throw.
EnvelopeCopy copy_envelope(RepoEx& source, RepoEx& destination, const Id& id);

// The stored length of an object (its header's length field).
uint64_t stored_length(RepoEx& repo, const Id& id, void** hint = nullptr);

}  // namespace backup
