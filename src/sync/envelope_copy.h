// Moves one stored envelope from a source repository to a destination,
// unchanged: written when the destination lacks it, replaced when the
// source holds a shorter (compressed) form, left alone otherwise.
#pragma once

#include <cstdint>

#include "src/content/repo.h"

namespace backup {

enum class EnvelopeCopy { written, replaced, kept };

// Goes through the process-wide envelope buffer, so one object moves at a
// time across all copies. Throws what the repositories throw.
EnvelopeCopy copy_envelope(Repository& source, Repository& destination, const Id& id);

// The stored header of an object, and its length field alone.
ObjectHeader read_header(Repository& repo, const Id& id);
uint64_t stored_length(Repository& repo, const Id& id);

}  // namespace backup
