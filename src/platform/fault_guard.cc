#include "src/platform/fault_guard.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <setjmp.h>
#include <signal.h>

#include "src/base/exception.h"
#include "src/platform/crash_dump.h"
#include "src/platform/report.h"


namespace backup {
namespace {

// Per thread: where to jump when a fault hits inside a guarded copy.
thread_local sigjmp_buf* volatile t_landing = nullptr;
thread_local FaultRecord t_fault;

struct sigaction g_previous_bus;
struct sigaction g_previous_segv;

// A fault outside a guarded copy is not ours: hand it to whoever had it.
void pass_on(int sig, siginfo_t* info, void* context) {
    const struct sigaction& previous = sig == SIGBUS ? g_previous_bus : g_previous_segv;
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(sig, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
    } else {
        // Restore and return: the faulting instruction runs again and the
        // default action (core dump) takes place.
        sigaction(sig, &previous, nullptr);
    }
}

void on_fault(int sig, siginfo_t* info, void* context) {
    if (t_landing != nullptr) {
        capture_fault(sig, info, context, t_fault);
        siglongjmp(*t_landing, 1);
    }
    pass_on(sig, info, context);
}

void install_handlers() {
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previous_bus);
    sigaction(SIGSEGV, &action, &g_previous_segv);
}

[[noreturn]] void raise_fault(const FaultRecord& fault) {
    const int sig = fault.signal;
    report_dump(fault);
    report_bug(STOWBOX_MODULE, __LINE__, strsignal(sig));
    STOWBOX_THROW(mapped_io_error, sig);
}

}  // namespace

void guarded_copy(void* destination, const void* source, size_t length) {
    static std::once_flag installed;
    std::call_once(installed, install_handlers);
    sigjmp_buf landing;
    // No mask saved: saving it is a system call per copy, and SA_NODEFER
    // keeps the fault's signal unblocked in the handler we jump out of.
    if (sigsetjmp(landing, 0) != 0) {
        t_landing = nullptr;
        raise_fault(t_fault);
    }
    t_landing = &landing;
    // The fences keep the compiler from moving the copy outside the guard.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(destination, source, length);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_landing = nullptr;
}

}  // namespace backup
