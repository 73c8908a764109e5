/*
 * Routes SIGTERM and SIGINT through a socket pair: the handler writes one byte into one end, and a
 * socket notifier on the other end reads it in the event loop and emits quit_requested.
 */
#include "app/quit_signals.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace app {
namespace {

// The write end for the handler: one process-wide pair, as signals are.
int pipe_ends[2] = {-1, -1};

// Only write() runs here, which is async-signal-safe; all Qt work waits for the notifier.
void on_signal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(pipe_ends[0], &byte, 1);
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    // If the pair cannot be made, no handlers are installed and both signals keep their default
    // action.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipe_ends) != 0) return;
    notifier_ = new QSocketNotifier(pipe_ends[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char byte;
        [[maybe_unused]] const ssize_t got = read(pipe_ends[1], &byte, 1);
        emit quit_requested();
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    // The default actions come back before the ends close, so a late signal never writes to a
    // closed descriptor.
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    delete notifier_;
    notifier_ = nullptr;
    for (int& end : pipe_ends) {
        if (end >= 0) close(end);
        end = -1;
    }
}

}  // namespace app
