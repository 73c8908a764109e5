// init FOLDER [--mail ADDRESS]: create (or open) a repository folder, make it
// the default, and optionally mirror it into a mailbox.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "cli/context.h"
#include "cli/mail_setup.h"
#include "cli/paths.h"
#include "src/base/translate.h"
#include "src/config/identity_file.h"
#include "src/config/repo_settings.h"
#include "src/config/task_settings.h"
#include "src/platform/durable_folder.h"
#include "src/repository/local_repo.h"
#include "src/s3/s3_locator.h"

namespace cli {
namespace {

// A repository inside a backed-up folder would back itself up.
void refuse_inside_sources(const std::string& folder) {
    backup::TaskSettings tasks;
    for (const backup::XmlNode* task : tasks.tasks()) {
        const std::string source = task->get("local", "");
        if (is_inside(folder, source))
            throw Failure("refusing " + folder + ": it lies inside the backup source " + source +
                          "; choose a folder outside it");
    }
}

void make_folder(const std::string& folder) {
    // Durable before the repository inside it is reported ready.
    if (const backup::Status s = backup::make_folders_durably(folder, 0700, 0777); s != backup::ok)
        throw Failure("cannot create the repository folder " + folder + ": " +
                      std::strerror(s.os_code()) + "; check the path and its permissions");
    chmod(folder.c_str(), 0700);
}

}  // namespace

// A bucket ("s3:http://HOST:PORT/BUCKET[/PREFIX]") instead of a folder.
void init_s3_repository(const std::string& locator) {
    if (!backup::parse_s3_locator(locator))
        throw UsageError("an S3 repository is named s3:http://HOST:PORT/BUCKET[/PREFIX]");
    const std::string shown = backup::masked_s3_locator(locator);
    guarded("creating the repository " + shown,
            [&] { backup::open_repository(locator, false, backup::FolderUse::create); });
    backup::RepoSettings settings;
    settings.set_repo_url(locator);
    if (const backup::Status saved = settings.save(); saved != backup::ok)
        throw Failure(describe_failure("saving the repository settings", saved));
    backup::set_default_locator(locator);
    std::printf(backup::tr("repository %s is ready and is now the default\n"), shown.c_str());
}

void init_repository(const std::string& given) {
    const std::string folder = backup::folder_of_locator(backup::file_locator(given));
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        throw Failure(folder + " exists and is not a folder");
    refuse_inside_sources(folder);
    make_folder(folder);
    const std::string locator = backup::file_locator(folder);
    guarded("creating the repository in " + folder,
            [&] { backup::open_repository(locator, false, backup::FolderUse::create); });
    backup::RepoSettings settings;
    settings.set_repo_url(locator);
    if (const backup::Status saved = settings.save(); saved != backup::ok)
        throw Failure(describe_failure("saving the repository settings", saved) +
                      "; check that its folder is writable");
    backup::set_default_locator(locator);
    std::printf(backup::tr("repository %s is ready and is now the default\n"), folder.c_str());
    std::printf(backup::tr("Its data is sealed with this installation's key, kept in %s.\n"
                           "Losing that key loses every backup: keep a copy somewhere safe with\n"
                           "    stowbox-cli identity export FILE\n"),
                backup::identity_path().c_str());
}

int run_init(Args& args) {
    const std::optional<std::string> mail = args.take_option("--mail");
    const std::optional<std::string> password_file = args.take_option("--password-file");
    const std::string named = args.take("FOLDER");
    args.finish();
    if (backup::is_s3_locator(named)) {
        if (mail) throw UsageError("--mail goes with a repository folder");
        init_s3_repository(named);
        return 0;
    }
    const std::string given = absolute_path(named);
    if (password_file && !mail) throw UsageError("--password-file goes with --mail");
    if (mail) check_mail_address(*mail);
    init_repository(given);
    if (mail) set_up_mail_mirror({*mail, password_file});
    return 0;
}

}  // namespace cli
