#pragma once

#include "cli/args.h"
#include "src/base/exception.h"
#include "src/platform/folder_lock.h"
#include "src/repository/repo_folder.h"

namespace cli {

template <class Work>
auto guarded(const std::string& doing, Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const backup::FolderBusy& busy) {
        throw Failure(doing + ": the repository folder is in use by process " +
                      std::to_string(busy.holder) + " (run without --no-wait to wait for it)");
    } catch (const backup::RepoRefused& refused) {
        throw Failure(refused.reason);
    } catch (const backup::Exception& e) {
        if (*e.explanation() != '\0') throw Failure(doing + ": " + e.explanation());
        throw Failure(describe_failure(doing, e.code, e.os_code));
    } catch (const backup::Status& s) {
        throw Failure(describe_failure(doing, s, 0));
    }
}

}  // namespace cli
