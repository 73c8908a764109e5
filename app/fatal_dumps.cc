#include "app/fatal_dumps.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "src/platform/crash_dump.h"

namespace app {
namespace {

constexpr std::array<int, 5> kSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Set before the handlers are: the handler formats nothing but the pid.
char g_path[4096];
struct sigaction g_previous[kSignals.size()];

size_t slot_of(int sig) {
    for (size_t i = 0; i < kSignals.size(); ++i)
        if (kSignals[i] == sig) return i;
    return 0;
}

// "crash-" and the pid, appended without the C library's formatting.
void append_pid(char* end) {
    char digits[24];
    size_t count = 0;
    for (unsigned long pid = static_cast<unsigned long>(getpid()); count == 0 || pid != 0;
         pid /= 10)
        digits[count++] = static_cast<char>('0' + pid % 10);
    while (count != 0) *end++ = digits[--count];
    std::memcpy(end, ".txt", 5);
}

void on_fatal(int sig, siginfo_t* info, void* context) {
    const int fd = ::open(g_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // The process is lost either way; the dump is worth the risk of a
        // damaged heap under the text it builds.
        backup::FaultRecord record;
        backup::capture_fault(sig, info, context, record);
        backup::write_dump(fd, record);
        ::close(fd);
    }
    // The default course: the fault runs again (or abort raises again) and ends the process.
    sigaction(sig, &g_previous[slot_of(sig)], nullptr);
    if (sig == SIGABRT) raise(sig);
}

}  // namespace

FatalDumps::FatalDumps(const std::string& folder) {
    const std::string prefix = folder + "/crash-";
    if (prefix.size() + 32 > sizeof g_path) return;
    std::memcpy(g_path, prefix.data(), prefix.size());
    append_pid(g_path + prefix.size());
    void* warm_up[1];
    ::backtrace(warm_up, 1);  // loads the unwinder now, not inside the handler
    struct sigaction action {};
    action.sa_sigaction = on_fatal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

FatalDumps::~FatalDumps() {
    // A handler set up after ours (the guarded copy's) keeps its place.
    for (size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction current {};
        sigaction(kSignals[i], nullptr, &current);
        if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == on_fatal)
            sigaction(kSignals[i], &g_previous[i], nullptr);
    }
}

std::string FatalDumps::dump_path() {
    return g_path;
}

}  // namespace app
