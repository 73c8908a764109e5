// Where the diagnostic log goes: the XDG state folder, unless an explicit
// application-data folder keeps everything together.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "src/platform/vos_posix.h"
#include "tests/src/temp_dir.h"

namespace backup {
namespace {

// Sets (or, given nullopt, clears) an environment variable for one scope.
class EnvVar {
  public:
    // Any current value is remembered before changing it, so the destructor restores the exact
    // previous state, unset included.
    EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    // Copying is deleted so two objects never restore the same variable.
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    // Only the pointer is stored, so the name passed in must outlive the object; string literals
    // do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(LogFolder, StateFolderUnlessAnApplicationDataFolderIsGiven) {
    test::TempDir dir;
    struct Case {
        std::optional<std::string> stowbox_home, xdg_state, home;
        std::string expected;
    } const cases[] = {
        {std::nullopt, dir.file("state"), dir.file("user"), dir.file("state/Stowbox")},
        {std::nullopt, std::nullopt, dir.file("user"), dir.file("user/.local/state/Stowbox")},
        {std::nullopt, "", dir.file("user"), dir.file("user/.local/state/Stowbox")},
        {dir.file("app"), dir.file("state"), dir.file("user"), dir.file("app")},
    };
    // Cases: XDG_STATE_HOME with Stowbox appended; an unset or empty one falls back to
    // HOME/.local/state; STOWBOX_HOME overrides both. Each folder must exist afterwards.
    for (const Case& c : cases) {
        // The variables are restored when each iteration ends, in reverse order of declaration.
        const EnvVar home("HOME", c.home), state("XDG_STATE_HOME", c.xdg_state),
            app("STOWBOX_HOME", c.stowbox_home);
        EXPECT_EQ(vos::log_folder_native(), c.expected);
        EXPECT_TRUE(std::filesystem::is_directory(c.expected)) << c.expected;
    }
}

TEST(LogFolder, FallsBackToTheApplicationDataFolderWhenTheStateFolderCannotBeMade) {
    test::TempDir dir;
    // A regular file where the state folder would be made makes creation fail, so the config
    // folder with Stowbox appended is used instead.
    dir.write("blocker", "a file where the state folder would go");
    const EnvVar app("STOWBOX_HOME", std::nullopt), state("XDG_STATE_HOME", dir.file("blocker")),
        config("XDG_CONFIG_HOME", dir.file("config"));
    EXPECT_EQ(vos::log_folder_native(), dir.file("config/Stowbox"));
}

}  // namespace
}  // namespace backup
