/*
 * Keeps a per-thread chain of InterruptionScope objects, linked from innermost to outermost;
 * construction pushes and destruction pops, so scopes must end in reverse order on the thread that
 * made them.
 */
#include "src/platform/interruption.h"

#include <vector>

namespace backup {
namespace {

// The innermost active scope of this thread.
thread_local InterruptionScope* innermost = nullptr;

}  // namespace

InterruptionScope::InterruptionScope(std::function<bool()> check)
    : check_(std::move(check)), outer_(innermost) {
    innermost = this;
}

InterruptionScope::~InterruptionScope() {
    innermost = outer_;
}

bool interruption_requested() {
    for (const InterruptionScope* s = innermost; s != nullptr; s = s->outer_)
        if (s->check_ && s->check_()) return true;
    return false;
}

std::function<bool()> current_interruption_check() {
    std::vector<std::function<bool()>> checks;
    for (const InterruptionScope* s = innermost; s != nullptr; s = s->outer_)
        if (s->check_) checks.push_back(s->check_);
    if (checks.empty()) return nullptr;
    // Captures copies of the checks, not the scopes, so another thread can run the result after
    // the scopes end.
    return [checks = std::move(checks)] {
        for (const auto& check : checks)
            if (check()) return true;
        return false;
    };
}

}  // namespace backup
