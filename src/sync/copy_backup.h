// One backup copied from a source repository into a destination, whatever
// the destination already holds: every object it lacks (children first),
// then the record. Used by the LAN synchronisation.
#pragma once

#include "src/task/task_ex.h"

namespace backup {

// Runs on `task`'s worker thread (stop requests, progress). Returns ok, the
// code of a listing or object that could not be copied (no record is
// written then), or the destination's refusal of the record. Nothing is
// copied when the source record cannot be read.
Status copy_backup(TaskEx& task, const Id& backup, RepoEx& source, RepoEx& destination);

}  // namespace backup
