#include "tests/app/app_env.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "src/config/identity_file.h"
#include "src/config/installation_identity.h"
#include "src/lan/lan_switch.h"
#include "src/platform/vos_posix.h"
#include "src/repository/repository.h"

namespace app_test {

namespace {

// Each test process gets its own folders: ctest runs them side by side.
void use_own_folders() {
    static backup::test::TempDir home;
    for (const char* name : {"STOWBOX_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
        const std::string folder = home.file(name);
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        setenv(name, folder.c_str(), 1);
    }
}

// The program hosts an agent: no listener on the test host's LAN, no
// datagrams from the machine's own namespace. Written again by each fixture
// that starts repo.xml afresh.
void keep_off_the_lan() {
    EXPECT_EQ(backup::set_lan_setting(false), backup::ok);
}

}  // namespace

QApplication& application() {
    static int argc = 1;
    static char name[] = "app_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own globals may be gone when static objects die at exit.
    static QApplication* app = [] {
        use_own_folders();
        auto* created = new QApplication(argc, argv);
        QApplication::setOrganizationName(QStringLiteral("Stowbox"));
        QApplication::setApplicationName(QStringLiteral("Stowbox"));
        QApplication::setQuitOnLastWindowClosed(false);
        if (!backup::has_installation_identity())
            backup::set_installation_identity(backup::new_identity());
        keep_off_the_lan();
        return created;
    }();
    return *app;
}

RepoFixture::RepoFixture() {
    application();
    const std::string home = backup::vos::app_data_folder_native();
    for (const char* file : {"task.xml", "repo.xml", "global.xml"})
        std::filesystem::remove(home + "/" + file);
    keep_off_the_lan();
    const std::string locator = backup::file_locator(repo_.path());
    backup::open_repository(locator, false, backup::FolderUse::create);
    backup::set_default_locator(locator);
}

WhenReady::WhenReady(std::function<bool()> ready, std::function<void()> act) {
    QObject::connect(&poll_, &QTimer::timeout, [this, ready, act] {
        if (acted_ || !ready()) return;
        acted_ = true;
        poll_.stop();
        act();
    });
    poll_.start(5);
}

RepoFixture::~RepoFixture() {
    backup::set_default_locator({});
}

}  // namespace app_test
