/*
 * Defines guarded(), which maps core failures onto Failure. Work that returns a Status has a
 * non-ok result thrown with describe_failure and otherwise yields nothing. Other work has its
 * result returned unchanged. A busy folder, a refused repository and any other core exception each
 * become a Failure with their own wording.
 */
#pragma once

#include "cli/args.h"
#include "src/base/exception.h"
#include "src/platform/folder_lock.h"
#include "src/repository/repo_folder.h"

namespace cli {

template <class Work>
auto guarded(const std::string& doing, Work&& work) -> Guarded<decltype(work())> {
    try {
        if constexpr (std::is_same_v<decltype(work()), backup::Status>) {
            const backup::Status status = work();
            if (status != backup::ok) throw Failure(describe_failure(doing, status));
        } else {
            return work();
        }
    } catch (const backup::FolderBusy& busy) {
        throw Failure(doing + ": the repository folder is in use by process " +
                      std::to_string(busy.holder) + " (run without --no-wait to wait for it)");
    } catch (const backup::RepoRefused& refused) {
        throw Failure(refused.what());
    } catch (const backup::Exception& e) {
        throw Failure(describe_failure(doing, e.status()));
    }
}

}  // namespace cli
