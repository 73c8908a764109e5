/*
 * Hands a file to xdg-open through posix_spawnp, which searches PATH, runs it in the file's
 * folder, and reaps the child on a detached thread so it leaves no zombie.
 */
#include "src/update/installer_launch.h"

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

extern char** environ;

namespace backup {

Status open_with_desktop(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    posix_spawn_file_actions_t actions;
    if (int error = posix_spawn_file_actions_init(&actions))
        return Status(os_error, error, "cannot open " + path);
    // A bare file name has no parent folder, so no chdir is added and the child keeps the current
    // directory.
    int error = folder.empty() ? 0 : posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t child = 0;
    if (error == 0) {
        std::string program = "xdg-open";
        std::string argument = path;
        // posix_spawnp takes a non-const argv, hence the writable copies.
        char* argv[] = {program.data(), argument.data(), nullptr};
        error = posix_spawnp(&child, "xdg-open", &actions, nullptr, argv, environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (error == 0) {
        std::thread([child] {
            int status = 0;
            waitpid(child, &status, 0);
        }).detach();
        return ok;
    }
    return Status(os_error, error, "cannot open " + path + " with xdg-open");
}

}  // namespace backup
