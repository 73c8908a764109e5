/*
 * Gives translated, actionable words for result codes and builds one-line failure reports from an
 * operation name and a Status.
 */
#include "src/base/status_text.h"

#include "src/base/translate.h"

namespace backup {

std::string status_text(int32_t code) {
    // failed has no case of its own, so it shares the generic closing text with any unknown
    // number.
    switch (code) {
        case ok:
            return tr("no error");
        case bad_locator:
            return tr("the repository address is not valid");
        case db_error:
            return tr("the repository's catalogue could not be read or written");
        case stopped:
            return tr("stopped on request");
        case restart:
            return tr("interrupted by other work on the repository; try again");
        case not_found:
            return tr("not found");
        case disk_full:
            return tr("the disk is full; free some space and try again");
        case os_error:
            return tr("the system refused the operation");
        case unsupported:
            return tr("not supported by this repository");
        case auth_failed:
            return tr("the key does not fit: this installation cannot read the repository");
        case mapped_io_error:
            return tr(
                "a read failed while the file was being read (it changed or the disk "
                "failed)");
        case db_cannot_open:
            return tr("the repository's catalogue cannot be opened (run 'stowbox-cli check')");
    }
    return tr("an unexpected error");
}

std::string failure_sentence(const std::string& doing, const Status& status) {
    std::string line = doing + ": " + tr("failed") + ": ";
    if (!status.message().empty()) line += status.message() + ": ";
    // When os_code is set, the system's reason is used in place of the code's generic words.
    // Example: doing "save", message "pack 3", code 16 with os_code 0 gives "save: failed: pack 3:
    // the system refused the operation (16)" in English.
    line += status.os_code() != 0 ? system_reason(status.code(), status.os_code())
                                  : status_text(status.code());
    return line + " (" + std::to_string(status.code()) + ")";
}

}  // namespace backup
