// The scheduler loop outlives a handler that throws: an Exception, a foreign
// exception and a thrown value of no exception type are each reported and the
// next handler still runs.
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <functional>
#include <future>
#include <new>

#include "src/base/exception.h"
#include "src/task/scheduler.h"

namespace backup {
namespace {

TEST(SchedulerHandler, AThrowingHandlerLeavesTheLoopRunning) {
    const std::function<void()> throwers[] = {
        [] { STOWBOX_THROW_MSG(failed, 0, "a task state change failed"); },
        [] { throw boost::system::system_error(boost::asio::error::eof, "read"); },
        [] { throw std::bad_alloc(); },
        [] { throw 7; },
    };
    Scheduler scheduler;
    int ran_after = 0;
    for (const auto& thrower : throwers) {
        std::promise<void> after;
        boost::asio::post(scheduler_context(), thrower);
        boost::asio::post(scheduler_context(), [&] {
            ++ran_after;
            after.set_value();
        });
        after.get_future().get();  // never set if the loop ended with the throw
    }
    EXPECT_EQ(ran_after, 4);
}

}  // namespace
}  // namespace backup
