// What every desktop program test runs in: a Qt application on the offscreen
// platform, an installation identity, and a repository of its own that is
// the default one.
#pragma once

#include <QApplication>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "app/shell_dialogs.h"
#include "tests/src/temp_dir.h"

namespace app_test {

QApplication& application();

// A fresh repository in a temporary folder, made the default, and empty
// settings files.
class RepoFixture {
  public:
    RepoFixture();
    ~RepoFixture();
    const std::string& folder() const { return repo_.path(); }
    const backup::test::TempDir& scratch() const { return scratch_; }

  private:
    backup::test::TempDir repo_;
    backup::test::TempDir scratch_;
};

// Remembers what the window asked of its dialogs instead of showing them.
class FakeDialogs : public app::ShellDialogs {
  public:
    void message(QWidget*, const QString& text) override { messages << text; }
    bool confirm(QWidget*, const QString& question) override {
        questions << question;
        return confirm_answer;
    }
    // Ends at once with `backup_end`.
    void backup_path(QWidget*, const app::OneOffBackup& backup, BackupEnded ended) override {
        backups << backup.path;
        notes << (backup.note ? *backup.note : QStringLiteral("<asked>"));
        ended(backup_end);
    }
    app::HandOffAnswer restore_path(QWidget*, const QString& path) override {
        restores << path;
        return restore_end;
    }
    std::unique_ptr<backup::BackupTask> new_backup(QWidget*) override { return nullptr; }
    void browse_repository(QWidget*) override {}
    void search_files(QWidget*) override {}
    void about(QWidget*) override {}

    QStringList messages, questions, backups, notes, restores;
    bool confirm_answer = true;
    app::BackupEnd backup_end;
    app::HandOffAnswer restore_end;
};

// Calls `act` once, from the event loop, as soon as `ready` holds; being in
// the event loop, it also reaches a modal dialog's own loop. Lives as long
// as the object does.
class WhenReady {
  public:
    WhenReady(std::function<bool()> ready, std::function<void()> act);

  private:
    QTimer poll_;
    bool acted_ = false;
};

// Runs the event loop until `done` holds or `seconds` passed; returns `done()`.
template <class Condition>
bool wait_until(Condition done, int seconds = 20);

}  // namespace app_test

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

template <class Condition>
bool app_test::wait_until(Condition done, int seconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < seconds * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return done();
}
