#include "src/platform/interruption.h"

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

}  // namespace backup
