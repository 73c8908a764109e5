// The texts of a task list row and the command lines the program understands.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QImage>
#include <QLocale>
#include <QTranslator>

#include "app/command_line.h"
#include "app/path_inside.h"
#include "app/repo_checks.h"
#include "app/repo_new_dialog.h"
#include "app/task_texts.h"
#include "src/task/task.h"
#include "tests/app/app_env.h"

namespace {

using backup::Task;

TEST(RowTexts, StateAndScheduleTexts) {
    // Only the English texts are checked here; the same calls under an installed Chinese catalogue
    // are checked in Translation below.
    app_test::application();
    const struct {
        int32_t state;
        const char* text;
    } states[] = {{Task::Idle, "Stopped"},
                  {Task::Scheduled, "Waiting"},
                  {Task::Pending, "Backing up"},
                  {Task::Running, "Backing up"},
                  {Task::Stopping, "Stopping"}};
    // Pending and Running both give "Backing up", so the text alone does not tell a queued backup
    // from one in progress.
    for (const auto& c : states) EXPECT_EQ(app::state_text(c.state), c.text) << c.state;

    const struct {
        uint32_t kind, seconds;
        const char* text;
    } schedules[] = {
        {Task::Interval::manual, 0, "Manual"},
        {Task::Interval::manual, 3600, "Manual"},
        {Task::Interval::fixed, 60, "Every minute"},
        {Task::Interval::fixed, 3600, "Every hour"},
        {Task::Interval::fixed, 86400, "Every day"},
        {Task::Interval::fixed, 604800, "Every week"},
        {Task::Interval::fixed, 2678400, "Every month"},
        {Task::Interval::fixed, 7200, "Every 7200 seconds"},
    };
    for (const auto& c : schedules)
        EXPECT_EQ(app::schedule_text(c.kind, c.seconds), c.text) << c.kind << " " << c.seconds;
}

TEST(RowTexts, TimesAreLocalSecondsAndEmptyForNever) {
    // A time of zero stands for never and gives an empty text, not the epoch.
    EXPECT_EQ(app::time_text(0), "");
    // The ticks count 10,000,000 per second from the Unix epoch, so this is 1,700,000,000 seconds
    // plus 0.9999999 of a second. A rounding conversion would show the next second.
    const int64_t ticks = 1'700'000'000LL * 10'000'000 + 9'999'999;  // fractions are dropped
    const QString text = app::time_text(ticks);
    // 19 is the length of "yyyy-MM-dd HH:mm:ss". The expected text is built by Qt in local time,
    // so the test holds in any time zone.
    EXPECT_EQ(text.size(), 19);
    EXPECT_EQ(text, QDateTime::fromSecsSinceEpoch(1'700'000'000).toString("yyyy-MM-dd HH:mm:ss"));
}

// The first argument is the program name. A bare path, a flag without its path, a flag in other
// letter case, an unknown flag or a second path each give `nothing` with an empty path.
TEST(CommandLine, OnlyTheThreeFormsAreUnderstood) {
    using app::CommandLine;
    const struct {
        QStringList arguments;
        CommandLine::Kind kind;
        QString path;
    } cases[] = {
        {{"stowbox"}, CommandLine::show, {}},
        {{"stowbox", "--backup", "/home/a"}, CommandLine::backup, "/home/a"},
        {{"stowbox", "--recover", "/home/a"}, CommandLine::recover, "/home/a"},
        {{"stowbox", "/home/a"}, CommandLine::nothing, {}},
        {{"stowbox", "--backup"}, CommandLine::nothing, {}},
        {{"stowbox", "--BACKUP", "/home/a"}, CommandLine::nothing, {}},
        {{"stowbox", "--unknown", "/home/a"}, CommandLine::nothing, {}},
        {{"stowbox", "--backup", "/a", "/b"}, CommandLine::nothing, {}},
    };
    for (const auto& c : cases) {
        const CommandLine line = app::read_command_line(c.arguments);
        EXPECT_EQ(line.kind, c.kind) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(line.path, c.path) << c.arguments.join(' ').toStdString();
    }
}

// A prefix that ends inside a name does not count: "/data/repo2" is not in "/data/repo". A
// trailing slash on either side is ignored, ".." is resolved before comparing, and an empty folder
// contains no path.
TEST(PathInside, WholeComponentsOnly) {
    const struct {
        const char* path;
        const char* folder;
        bool inside;
    } cases[] = {
        {"/data/repo", "/data/repo", true},
        {"/data/repo/x/y", "/data/repo", true},
        {"/data/repo/", "/data/repo", true},
        {"/data/repo2", "/data/repo", false},
        {"/data", "/data/repo", false},
        {"/data/x/../repo/y", "/data/repo", true},
        {"/anything", "", false},
        {"/data/repo/x", "/data/repo/", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::path_is_inside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

}  // namespace

namespace {

TEST(Translation, ChineseTextsComeFromTheBuiltInTranslation) {
    app_test::application();
    QTranslator chinese;
    // Qt looks for the catalogue stowbox_zh_CN (then stowbox_zh) in the built-in ":/i18n"
    // resources, so this fails when the translation was not compiled in.
    ASSERT_TRUE(chinese.load(QLocale(QLocale::Chinese, QLocale::China), "stowbox", "_", ":/i18n"));
    // The translator is installed for the whole process. It must be removed before the test ends,
    // or later tests would see Chinese texts.
    QCoreApplication::installTranslator(&chinese);
    EXPECT_EQ(app::state_text(backup::Task::Idle), "停止");
    EXPECT_EQ(app::state_text(backup::Task::Running), "备份中");
    EXPECT_EQ(app::schedule_text(backup::Task::Interval::fixed, 7200), "每 7200 秒");
    EXPECT_EQ(app::schedule_text(backup::Task::Interval::fixed, 86400), "每天");
    // The dialog title and the folder check's message are looked up through the same translator as
    // the row texts.
    EXPECT_EQ(app::RepoNewDialog().windowTitle(), "新建仓库");
    EXPECT_EQ(app::check_repo_folder("repo").message, "必须提供绝对路径");
    QCoreApplication::removeTranslator(&chinese);
    // Texts are translated each time they are asked for, so removing the translator brings back
    // English at once.
    EXPECT_EQ(app::state_text(backup::Task::Idle), "Stopped");
}

}  // namespace

namespace {

TEST(Resources, TheProgramPictureIsBuiltIn) {
    app_test::application();
    // The ":/" path reads the picture from the resources compiled into the program, not from the
    // disk.
    const QImage picture(":/app/Stowbox.png");
    EXPECT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(256, 256));
}

}  // namespace
