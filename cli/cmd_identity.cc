// identity: show, export or join this installation's organisation.
#include <cstdio>

#include "cli/commands.h"
#include "cli/context.h"
#include "cli/paths.h"
#include "src/base/translate.h"
#include "src/config/identity_file.h"
#include "src/repository/repository.h"

namespace cli {

int run_identity(Args& args) {
    const std::optional<std::string> action = args.take_optional();
    // With no action word the command only prints the organisation, machine and key fingerprint.
    if (!action) {
        args.finish();
        const backup::InstallationIdentity& me = backup::installation_identity();
        std::printf("organisation: %s\nmachine:      %s\nkey:          %s (fingerprint)\n",
                    me.organisation.c_str(), me.machine.c_str(), me.fingerprint().c_str());
        return 0;
    }
    try {
        if (*action == "export") {
            const std::string file = absolute_path(args.take("FILE"));
            args.finish();
            // export writes the organisation file for this installation's identity to the absolute
            // path given.
            backup::export_organisation(backup::installation_identity(), file);
            std::printf("wrote the organisation file %s (keep it secret: it holds the key)\n",
                        file.c_str());
            return 0;
        }
        if (*action == "join") {
            const std::optional<std::string> machine = args.take_option("--machine");
            const bool force = args.take_flag("--force");
            const std::string file = absolute_path(args.take("FILE"));
            args.finish();
            // Joining the organisation this installation already holds keeps
            // every repository readable.
            const bool same_key =
                backup::read_organisation(file).key == backup::installation_identity().key;
            // Refusal needs all three: a default repository exists, --force is absent and the
            // file's key differs from the current one; with the same key joining goes ahead
            // without --force, and same_key also picks the closing note.
            if (!backup::default_locator().empty() && !force && !same_key)
                throw Failure(
                    "this installation already has a repository (" + backup::default_folder() +
                    "); its data is sealed under the current key and could not be read after "
                    "joining. Join before 'init', or pass --force");
            // The machine text is checked only after the repository test, so a key conflict is
            // reported first.
            if (machine && !backup::is_machine_text(*machine))
                throw UsageError("--machine takes decimal digits");
            const backup::InstallationIdentity joined = backup::join_organisation(file, machine);
            std::printf("joined organisation %s as machine %s (key %s)\n",
                        joined.organisation.c_str(), joined.machine.c_str(),
                        joined.fingerprint().c_str());
            if (!same_key)
                std::printf("%s\n", backup::tr("repositories made under the old key cannot be "
                                               "read under the new one"));
            else
                std::printf("%s\n", backup::tr("the key is the one this installation already "
                                               "had: its repositories stay readable"));
            return 0;
        }
    } catch (const backup::IdentityError& e) {
        // An IdentityError from any step inside the try becomes a Failure with the same message.
        throw Failure(e.what());
    }
    // Reached by any action word other than export or join; it sits outside the try, so it stays a
    // UsageError.
    throw UsageError("unknown identity action '" + *action + "'");
}

}  // namespace cli
