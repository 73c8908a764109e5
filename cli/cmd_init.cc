// init FOLDER: create (or open) a repository folder and make it the default.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "cli/commands.h"
#include "cli/context.h"
#include "cli/paths.h"
#include "src/config/repo_settings.h"
#include "src/config/task_settings.h"
#include "src/repository/local_repo.h"

namespace cli {
namespace {

// A repository inside a backed-up folder would back itself up.
void refuse_inside_sources(const std::string& folder) {
    backup::TaskSettings tasks;
    for (const backup::XmlNode* task : tasks.tasks()) {
        const std::string source = rtl::to_utf8(task->get(L"local", L""));
        if (is_inside(folder, source))
            throw Failure("refusing " + folder + ": it lies inside the backup source " + source);
    }
}

void make_folder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw Failure("cannot create " + folder + ": " + ec.message());
    chmod(folder.c_str(), 0700);
}

}  // namespace

int run_init(Args& args) {
    const std::string given = args.take("FOLDER");
    args.finish();
    if (given.empty() || given[0] != '/') throw UsageError("FOLDER must be an absolute path");
    const std::string folder = backup::folder_of_locator(backup::file_locator(given));
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        throw Failure(folder + " exists and is not a folder");
    refuse_inside_sources(folder);
    make_folder(folder);
    const rtl::WString locator = backup::file_locator(folder);
    guarded("creating the repository in " + folder,
            [&] { backup::open_repository(locator, false, backup::FolderUse::create); });
    backup::RepoSettings settings;
    settings.set_repo_url(locator);
    if (!settings.save()) throw Failure("cannot write " + settings.path());
    std::printf("repository %s is ready and is now the default\n", folder.c_str());
    return 0;
}

}  // namespace cli
