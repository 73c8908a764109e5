// Where liblzma's encoders and decoders get their memory: blocks of 1 MiB
// and more (an encoder's dictionary and match-finder tables, some 47 MiB)
// are mapped straight from the system and unmapped when freed. Through
// malloc, each worker thread's arena would keep the tables its encoders
// freed, and the memory in use would grow with the worker count instead of
// with the encoders running at once.
#pragma once

#include <lzma.h>

namespace backup::lzma {

const lzma_allocator* system_memory();

}  // namespace backup::lzma
