// How many workers the bulk work of one task run (backup, restore, check,
// compression) spreads over: a process-wide setting, taken from the global
// settings or `--threads N`; 0 means one per online core.
#pragma once

namespace backup {

unsigned online_cores();
void set_worker_count(unsigned workers);
// The setting, with 0 resolved to the online cores; at least 1.
unsigned worker_count();

}  // namespace backup
