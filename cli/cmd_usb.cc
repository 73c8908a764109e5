// usb prepare FOLDER: make a repository folder on a mounted removable volume
// the target of the automatic copy that runs whenever that volume is mounted.
#include <cstdio>

#include "cli/commands.h"
#include "cli/context.h"
#include "src/sync/usb_volume.h"

namespace cli {

int run_usb(Args& args) {
    const std::string action = args.take("ACTION");
    if (action != "prepare") throw UsageError("unknown action '" + action + "'");
    const std::string folder = args.take("FOLDER");
    args.finish();
    if (folder.empty() || folder[0] != '/') throw UsageError("FOLDER must be an absolute path");
    backup::PreparedVolume prepared;
    prepared = guarded("preparing " + folder, [&] {
        try {
            return backup::prepare_usb_folder(folder);
        } catch (const backup::UsbError& e) {
            throw Failure(e.what());  // its message is the whole sentence
        }
    });
    std::printf("repository %s is prepared\n", prepared.folder.c_str());
    std::printf("volume %s, serial %04X-%04X, folder '%s' below its root\n",
                prepared.mount_point.c_str(), prepared.serial >> 16, prepared.serial & 0xFFFF,
                prepared.relative_path.c_str());
    std::printf("while 'stowbox-cli run' runs, mounting this volume copies the repository to it\n");
    return 0;
}

}  // namespace cli
