/*
 * Runs a job on the caller's thread and turns anything it throws into a Status, so the caller
 * always gets a result instead of unwinding.
 */
#include "src/task/job.h"

#include <exception>

#include "src/base/exception.h"
#include "src/platform/report.h"

namespace backup {

void JobContext::check_stop() const {
    if (stop.stop_requested()) STOWBOX_THROW(stopped, 0);
}

Status run_job(const Job& job, JobContext& context) {
    try {
        return job(context);
    } catch (const Exception& e) {
        // Only system errors that are not catalogue errors are reported as bugs.
        if (e.os_code() != 0 && e.code() != db_error)
            report_bug_code(e.file(), e.line(), e.os_code());
        return e.status();
    } catch (const std::exception& e) {
        return Status(failed, 0, e.what());
    } catch (...) {
        return Status(failed, 0, "an unknown error ended the run");
    }
}

}  // namespace backup
