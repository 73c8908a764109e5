#include "src/task/clean_settings.h"

#include <mutex>

namespace backup {
namespace {

std::mutex& policy_mutex() {
    static std::mutex m;
    return m;
}

CleanPolicy& policy() {
    static CleanPolicy p;
    return p;
}

}  // namespace

CleanPolicy clean_policy() {
    std::lock_guard<std::mutex> lock(policy_mutex());
    return policy();
}

void set_clean_policy(CleanPolicy p) {
    std::lock_guard<std::mutex> lock(policy_mutex());
    policy() = p;
}

}  // namespace backup
