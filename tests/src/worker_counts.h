// Suites that run once per worker count: the serial path, the smallest
// pipeline and a wide one must all give the same results.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "src/content/worker_count.h"

namespace backup::test {

// Sets the process-wide worker count for as long as it lives.
class WorkerCountScope {
  public:
    explicit WorkerCountScope(unsigned workers) { set_worker_count(workers); }
    ~WorkerCountScope() { set_worker_count(0); }
    WorkerCountScope(const WorkerCountScope&) = delete;
    WorkerCountScope& operator=(const WorkerCountScope&) = delete;
};

inline const auto kWorkerCounts = ::testing::Values(1u, 2u, 8u);

inline std::string workers_name(const ::testing::TestParamInfo<unsigned>& info) {
    return std::to_string(info.param) + "Workers";
}

}  // namespace backup::test
