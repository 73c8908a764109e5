// The desktop program's last word when it dies of a fault outside a guarded
// copy (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT): the core's dump (signal,
// registers, backtrace, memory map) is kept as crash-PID.txt beside the
// diagnostic log, then the signal takes its default course (a core dump where
// the system keeps them). Nothing is asked: the program is going down.
#pragma once

#include <signal.h>

#include <string>

namespace app {

class FatalDumps {
  public:
    // `folder` receives the dumps; the handlers stay until destruction.
    explicit FatalDumps(const std::string& folder);
    ~FatalDumps();
    FatalDumps(const FatalDumps&) = delete;
    FatalDumps& operator=(const FatalDumps&) = delete;

    // Where this process's dump goes.
    static std::string dump_path();
};

}  // namespace app
