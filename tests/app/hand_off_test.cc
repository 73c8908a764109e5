// The hand-off as a person meets it: the real program started offscreen, a
// second start with --backup, whose exit status and stderr are the backup's.
#include "app/hand_off.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QLocalSocket>
#include <QProcess>
#include <filesystem>
#include <fstream>

#include "app/instance_name.h"
#include "src/base/status.h"
#include "src/lan/lan_switch.h"
#include "tests/app/app_env.h"

namespace {

// The exit codes: ok without omissions gives 0 and no words; omissions give 3 with their count; a
// stop gives 130; a failure gives 1, with its text after "backing up <path> failed: ".
TEST(BackupAnswer, ExitsAsTheCommandLineBackupDoes) {
    app_test::application();
    const struct {
        int32_t result;
        QString failure;
        size_t omissions;
        int exit_code;
        QString words;
    } cases[] = {
        {backup::ok, {}, 0, 0, {}},
        {backup::ok, {}, 2, 3, "/d: stored; left out or stored with a warning: 2"},
        {backup::stopped, {}, 0, 130, "/d: stopped, nothing recorded"},
        {backup::failed, "/d: no such file", 0, 1, "backing up /d failed: /d: no such file"},
    };
    for (const auto& c : cases) {
        const app::HandOffAnswer answer =
            app::backup_answer("/d", c.result, c.failure, c.omissions);
        EXPECT_EQ(answer.exit_code, c.exit_code) << c.result;
        EXPECT_EQ(answer.words, c.words) << c.result;
    }
    // Without words of its own a failure still says what its code means.
    const app::HandOffAnswer bare = app::backup_answer("/d", backup::failed, {}, 0);
    // With no failure text of its own, the words still run past the prefix, because the meaning of
    // the code is filled in.
    EXPECT_EQ(bare.exit_code, 1);
    EXPECT_GT(bare.words.size(), QString("backing up /d failed: ").size());
}

// A restore that never started, because no version was chosen, ends with 130 like a stop; a failed
// restore gives 1 with the failing path's words.
TEST(RestoreAnswer, ExitsAsTheCommandLineRestoreDoes) {
    app_test::application();
    const struct {
        bool started;
        int32_t result;
        QString failure;
        int exit_code;
        QString words;
    } cases[] = {
        {true, backup::ok, {}, 0, {}},
        {false, backup::ok, {}, 130, "/d: nothing restored (no version chosen)"},
        {true, backup::stopped, {}, 130, "/d: stopped; what was restored so far stays in place"},
        {true, backup::failed, "/t/d: no room", 1, "restoring /d failed: /t/d: no room"},
    };
    for (const auto& c : cases) {
        const app::HandOffAnswer answer = app::restore_answer("/d", c.started, c.result, c.failure);
        EXPECT_EQ(answer.exit_code, c.exit_code) << c.result;
        EXPECT_EQ(answer.words, c.words) << c.result;
    }
}

// A home of its own for two program processes: identity and default
// repository made by the command line, no LAN.
class ProgramHome {
  public:
    // Four folders and one source file to back up; the runtime folder gets 0700, the mode the XDG
    // base directory rules require of it.
    ProgramHome() {
        for (const char* name : {"data", "config", "run", "source"})
            std::filesystem::create_directories(home_.file(name));
        chmod(home_.file("run").c_str(), 0700);
        std::ofstream(home_.file("source/letter.txt")) << "dear stowbox\n";
        // Starts from the test's own environment and points home, data, config and runtime at this
        // temporary home, so the two processes share an identity and a socket but touch nothing of
        // the user's.
        environment_ = QProcessEnvironment::systemEnvironment();
        const QString home = QString::fromStdString(home_.path());
        environment_.insert("HOME", home);
        environment_.insert("STOWBOX_HOME", home + "/data");
        environment_.insert("XDG_CONFIG_HOME", home + "/config");
        environment_.insert("XDG_RUNTIME_DIR", home + "/run");
        // The offscreen platform, with DISPLAY removed, keeps both processes from opening real
        // windows; the C locale keeps their stderr in English for the string comparisons.
        environment_.insert("QT_QPA_PLATFORM", "offscreen");
        environment_.insert("LANG", "C");
        environment_.insert("LC_ALL", "C");
        environment_.remove("DISPLAY");
    }

    QString path(const char* name) const { return QString::fromStdString(home_.file(name)); }
    // The first process listens on a local socket named after the instance, inside the runtime
    // folder.
    QString socket() const { return path("run") + "/" + app::instance_name(); }

    void prepare(QProcess& process, const QString& program, const QStringList& arguments) const {
        process.setProcessEnvironment(environment_);
        process.setProgram(program);
        process.setArguments(arguments);
    }

    // Runs a program to its end; its exit status, stderr in `errors`.
    int run(const QString& program, const QStringList& arguments, QString* errors = nullptr) const {
        // Only the program's stderr is read; a process that never ends fails the EXPECT, and is
        // not left blocking the test.
        QProcess process;
        prepare(process, program, arguments);
        process.start();
        // A generous bound: a dialog waiting for a click would never end.
        EXPECT_TRUE(process.waitForFinished(120000)) << qPrintable(arguments.join(' '));
        if (errors) *errors = QString::fromLocal8Bit(process.readAllStandardError());
        // A crash or a kill gives -1 instead of an exit code, so it can never match an expected
        // status.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

  private:
    backup::test::TempDir home_;
    QProcessEnvironment environment_;
};

TEST(HandOff, TheSecondStartExitsWithTheBackupsStatusAndWordsAndNothingWaitsForAClick) {
    app_test::application();
    ProgramHome home;
    // The command line creates the repository and the identity in this home before the desktop
    // program first starts.
    ASSERT_EQ(home.run(STOWBOX_CLI, {"--no-lan", "init", home.path("repo")}), 0);
    ASSERT_EQ(backup::set_lan_setting(false, home.path("data").toStdString()), backup::ok);

    QProcess first;
    home.prepare(first, STOWBOX_PROGRAM, {});
    first.start();
    ASSERT_TRUE(first.waitForStarted());
    // Listening once a connection is taken.
    ASSERT_TRUE(app_test::wait_until(
        [&] {
            // A successful connection means the first process is listening. The poll also stops if
            // that process has ended, and the state check below then shows its stderr instead of
            // waiting the full 60 seconds.
            QLocalSocket probe;
            probe.connectToServer(home.socket());
            return probe.waitForConnected(100) || first.state() == QProcess::NotRunning;
        },
        60));
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();

    QString errors;
    const QString missing = home.path("missing");
    // Backing up a missing path through the hand-off ends with status 1 and the backup's failure
    // words on the second start's stderr.
    EXPECT_EQ(home.run(STOWBOX_PROGRAM, {"--backup", missing}, &errors), 1);
    EXPECT_TRUE(errors.contains("backing up " + missing + " failed")) << qPrintable(errors);

    // A successful backup handed off with a note ends with 0 and prints nothing.
    EXPECT_EQ(
        home.run(STOWBOX_PROGRAM, {"--backup", home.path("source"), "--note", "first"}, &errors),
        0);
    EXPECT_EQ(errors, "");
    // --backup without a path is a usage error with status 2, reported before any hand-off.
    EXPECT_EQ(home.run(STOWBOX_PROGRAM, {"--backup"}, &errors), 2);
    EXPECT_TRUE(errors.startsWith("usage: stowbox")) << qPrintable(errors);

    first.terminate();  // a clean exit, as from the session
    // The first process is waited for before the command line lists versions of the source folder;
    // that listing's stderr is shown only if it fails.
    EXPECT_TRUE(first.waitForFinished(60000));
    QString versions;
    EXPECT_EQ(home.run(STOWBOX_CLI, {"--no-lan", "versions", home.path("source")}, &versions), 0)
        << qPrintable(versions);
}

}  // namespace
