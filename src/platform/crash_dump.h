// The dump report of a memory fault caught by the mapped-file guard: a small
// dump of our own (signal, faulting address, registers, backtrace, memory
// map) written to a temporary "sic-XXXXXX" file, offered to the user through
// the front's hook and sent only when the user agrees. Without a hook (no
// display) or without a report server the file is kept in the
// application-data folder instead.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace backup {

struct FaultRecord {
    static constexpr size_t kMaxRegisters = 40;

    int signal = 0;
    int code = 0;           // si_code
    uintptr_t address = 0;  // si_addr
    size_t register_count = 0;
    const char* register_names[kMaxRegisters] = {};
    uint64_t registers[kMaxRegisters] = {};
};

// Fills `record` from a signal handler's arguments; async-signal-safe.
void capture_fault(int signal, const siginfo_t* info, const void* context,
                   FaultRecord& record) noexcept;

// Writes the dump text to `fd`; false when a write failed.
bool write_dump(int fd, const FaultRecord& record);

// The front's send dialog: shows `prompt` (lines end in CR LF) and calls
// `send` when the user agrees, from any thread; returns when the dialog has
// closed, which is after `send` has finished. The dump file is deleted once
// it returns.
using DumpOffer = std::function<void(const std::string& prompt, const std::function<void()>& send)>;

// Set by a front that can show the dialog; an empty offer removes it.
void set_dump_offer(DumpOffer offer);

// The prompt shown for a dump file at `path`.
std::string dump_prompt(const std::string& path);

// Writes the dump and offers it (see above). Never raises.
void report_dump(const FaultRecord& record) noexcept;

}  // namespace backup
