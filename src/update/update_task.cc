/*
 * Implements the periodic update task. run asks check_update for the descriptor and returns with a
 * week's interval when the versions match. Otherwise it downloads and checks the installer in
 * download_checked, asks the front through UpdateOffer, and starts an accepted installer with the
 * Starter. Each path sets interval.seconds before leaving, and fetch and download failures leave
 * by throwing an Exception with the module name and a location number.
 */
#include "src/update/update_task.h"

#include <filesystem>

#include "src/base/exception.h"
#include "src/platform/report.h"
#include "src/platform/vos_posix.h"
#include "src/update/installer_check.h"

namespace backup {
namespace {

// Where the failures of a run are said to come from.
constexpr const char* kModule = "UpdateTask";
constexpr int kNoDescriptorLine = 119;
constexpr int kDownloadLine = 125;
constexpr int kStartLine = 154;

std::string installer_folder(const UpdateConfig& config) {
    if (!config.folder.empty()) return config.folder;
    return vos::app_data_folder_native() + "/update";
}

}  // namespace

CUpdateTask::CUpdateTask(UpdateConfig config, UpdateOffer& offer, Starter starter)
    : Task("<升级任务>", Interval::every(kWeek)),
      config(std::move(config)),
      offer(offer),
      starter(std::move(starter)) {}

std::string CUpdateTask::installer_name(const std::string& url) {
    const std::string name = url.substr(url.find_last_of('/') + 1);
    if (name.empty() || name == "." || name == "..") return {};
    return name;
}

void CUpdateTask::run() {
    interval.kind = Interval::fixed;
    UpdateDescriptor descriptor;
    int order = 0;
    const Status checked = check_update(
        config.source, descriptor, [this] { return still_running(); }, order);
    if (checked == ok && order == 0) {
        interval.seconds = kWeek;
        return;
    }
    // The hour is set before the throws below, so failures, an older offer and a rejected download
    // all retry in an hour; an accepted offer also keeps it.
    interval.seconds = kHour;
    if (checked != ok) throw Exception(checked, kModule, kNoDescriptorLine);
    if (order < 0)
        throw Exception(
            Status(failed, 0, "the update server offers the older version " + descriptor.version),
            kModule, kNoDescriptorLine);
    const std::string installer = download_checked(descriptor);
    if (installer.empty()) return;  // checked again in an hour
    switch (offer.offer_update(descriptor)) {
        case UpdateOffer::accepted:
            if (const Status started = starter(installer); started != ok)
                report_error_code(kModule, kStartLine, started.os_code());
            break;
        case UpdateOffer::declined:
            interval.seconds = kWeek;
            break;
        case UpdateOffer::cannot_show:
            interval.seconds = kMinute;
            break;
    }
}

std::string CUpdateTask::download_checked(const UpdateDescriptor& descriptor) {
    const std::string name = installer_name(descriptor.url);
    if (name.empty()) throw Exception(failed, 0, kModule, kDownloadLine);
    const std::string path = installer_folder(config) + "/" + name;
    // Both downloads get still_running as their keep-going test.
    const auto keep_going = [this] { return still_running(); };
    kit::net::HttpOptions options;
    options.service = config.source.service;
    if (!kit::net::http_download(descriptor.url, path, keep_going, options)) {
        throw Exception(failed, 0, kModule, kDownloadLine);
    }
    if (!installer_digest_matches(path, descriptor.sha256)) return {};
    // Without a valid signature of the publisher nothing is started.
    const std::string signature = path + ".sig";
    // With no pinned key the signature is not even downloaded; the signature file sits beside the
    // installer as the path plus ".sig".
    if (config.publisher_key.empty() ||
        !kit::net::http_download(descriptor.url + ".sig", signature, keep_going, options) ||
        !installer_signature_valid(path, signature, config.publisher_key)) {
        return {};
    }
    return path;
}

}  // namespace backup
