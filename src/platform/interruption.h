// How a thread asks the long waits and long computations deep below it to
// end early. A task's worker thread installs a check (is a stop requested,
// does another process wait for the repository?); folder lock polls and the
// compressor ask it between steps, so a stop is honoured within a step
// rather than at the end of a wait or of a 4 MiB block.
#pragma once

#include <functional>

namespace backup {

std::function<bool()> current_interruption_check();

// Active on the constructing thread until destroyed. Scopes nest: the
// thread counts as interrupted while any active scope's check says so.
class InterruptionScope {
  public:
    explicit InterruptionScope(std::function<bool()> check);
    ~InterruptionScope();
    InterruptionScope(const InterruptionScope&) = delete;
    InterruptionScope& operator=(const InterruptionScope&) = delete;

  private:
    std::function<bool()> check_;
    InterruptionScope* outer_;

    friend bool interruption_requested();
    friend std::function<bool()> current_interruption_check();
};

// False on a thread without a scope.
bool interruption_requested();

// The checks active on this thread, as one check another thread can install
// (a worker doing this thread's work). Valid while those scopes' checks are.
std::function<bool()> current_interruption_check();

}  // namespace backup
