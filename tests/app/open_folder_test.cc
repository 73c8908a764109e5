// The repository browser's "Open as folder": the real stowbox-cli mounts the
// repository under the runtime folder, the file manager is asked to open
// that folder, and closing the browser unmounts it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QDesktopServices>
#include <QPushButton>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "app/repo_browser.h"
#include "tests/app/app_env.h"
#include "tests/mount/mounted_cli.h"
#include "tests/support/cli_harness.h"

namespace {

namespace fs = std::filesystem;

// Stands in for the file manager.
class FileManager : public QObject {
    Q_OBJECT

  public:
    QList<QUrl> opened;

  public slots:
    void open(const QUrl& url) { opened << url; }
};

TEST(OpenAsFolder, MountsTheRepositoryOpensItAndUnmountsWithTheBrowser) {
    app_test::RepoFixture fixture;
    // The command line reads its home from files: one made by the command line.
    const std::string home = fixture.scratch().file("cli-home");
    const std::string data = fixture.scratch().file("data");
    fs::create_directories(data);
    std::ofstream(data + "/a.txt") << "stored";
    ASSERT_EQ(backup::test::run_cli(home, {"init", fixture.scratch().file("repo")}).status, 0);
    ASSERT_EQ(backup::test::run_cli(home, {"backup", data}).status, 0);
    const std::string own_home = getenv("STOWBOX_HOME");
    setenv("STOWBOX_HOME", home.c_str(), 1);

    FileManager files;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &files, "open");
    std::string folder;
    {
        app::RepoBrowser browser([](QWidget*, const QString&, const backup::Node&) {}, nullptr);
        browser.set_mount_program(QStringLiteral(STOWBOX_CLI));
        folder = browser.mount_folder().toStdString();
        EXPECT_EQ(fs::path(folder).parent_path(), getenv("XDG_RUNTIME_DIR"));
        QPushButton* open = nullptr;
        for (QPushButton* b : browser.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Open as folder")) open = b;
        ASSERT_TRUE(open);
        open->click();
        ASSERT_TRUE(app_test::wait_until([&] { return !files.opened.isEmpty(); }, 60));
        EXPECT_EQ(files.opened.front().toLocalFile().toStdString(), folder);
        EXPECT_TRUE(backup::test::mounted_at(folder));
        bool stored = false;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            stored |= e.path().filename() == "a.txt";
        EXPECT_TRUE(stored);
        open->click();  // a second click opens the same mount again
        ASSERT_TRUE(app_test::wait_until([&] { return files.opened.size() == 2; }));
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    setenv("STOWBOX_HOME", own_home.c_str(), 1);
    EXPECT_FALSE(backup::test::mounted_at(folder));
    EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace

#include "open_folder_test.moc"
