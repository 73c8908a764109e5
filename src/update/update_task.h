// The weekly update check: fetch the descriptor, download a newer
// installer, check its digest and its publisher's signature, offer it
// through the front and start it when the user agrees. Each run sets the
// next period: a week after an up-to-date answer or a declined offer, an
// hour after a failure, a mismatch or an accepted offer, a minute when the
// offer could not be shown.
#pragma once

#include <functional>
#include <string>

#include "src/task/task.h"
#include "src/update/check_update.h"
#include "src/update/update_offer.h"

namespace backup {

struct UpdateConfig {
    UpdateSource source;
    std::string publisher_key;  // PEM, pinned by the installation; empty: no installer is started
    std::string folder;         // where installers go; empty: "update" in the application data
};

class CUpdateTask : public Task {
  public:
    static constexpr uint32_t kWeek = 604800;
    static constexpr uint32_t kHour = 3600;
    static constexpr uint32_t kMinute = 60;

    // Starts the installer at a path; os_error with the errno of a failure.
    using Starter = std::function<Status(const std::string& path)>;

    CUpdateTask(UpdateConfig config, UpdateOffer& offer, Starter starter);
    void run() override;

    // The installer's file name: the url's last path component; empty when
    // that is not a plain file name.
    static std::string installer_name(const std::string& url);

  private:
    // The downloaded installer, or empty after a failure that ends the run.
    std::string download_checked(const UpdateDescriptor& descriptor);
    bool still_running() const { return state == Running; }

    UpdateConfig config;
    UpdateOffer& offer;
    Starter starter;
};

}  // namespace backup
