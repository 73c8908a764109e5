/*
 * Sets up and refreshes the mailbox that mirrors the default repository. open_mail_mirror reads
 * the password from a file or from the terminal with echo off. It builds a locator from the
 * address, the password and the global mail settings, then opens that locator to prove the login,
 * and returns it for the caller to store. sync_mail_mirror later reads the stored locator back
 * from the repository settings and runs a sync task with the stored clean policy.
 * check_mail_address uses the same provider check with a placeholder password, so a wrong domain
 * is refused early.
 */
#include "cli/mail_setup.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>

#include "cli/args.h"
#include "cli/context.h"
#include "cli/task_runner.h"
#include "src/base/translate.h"
#include "src/config/global_settings.h"
#include "src/config/repo_settings.h"
#include "src/mail/mail_locator.h"
#include "src/repository/repository.h"
#include "src/sync/repo_sync_task.h"
#include "src/task/clean_settings.h"

namespace cli {
namespace {

// Strips every trailing CR and LF, so a password file saved with CRLF line ends still yields the
// bare password.
void drop_line_end(std::string& line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
}

std::string password_from_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // Only the first line is read. An empty file fails here; an empty first line reaches the
    // empty-password check in open_mail_mirror.
    if (!in || !std::getline(in, line)) throw Failure("cannot read the password from " + path);
    drop_line_end(line);
    return line;
}

// Echo stays off while the password is typed, and comes back however the
// read ends.
class NoEcho {
  public:
    NoEcho() {
        // When stdin has no terminal attributes, echo is left alone and active_ stays false, so
        // the destructor restores nothing.
        if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also drops input typed before the prompt, so it cannot end up in the password.
        active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~NoEcho() {
        if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

  private:
    termios saved_{};
    bool active_ = false;
};

std::string password_from_terminal(const std::string& address) {
    if (!isatty(STDIN_FILENO))
        throw UsageError("no terminal to read the password from: give --password-file FILE");
    std::fprintf(stderr, backup::tr("password of %s: "), address.c_str());
    std::fflush(stderr);
    std::string line;
    {
        // The inner block ends the NoEcho before the newline below is written, so echo is back
        // even if getline fails.
        NoEcho quiet;
        std::getline(std::cin, line);
    }
    // The user's Enter was not echoed, so the cursor is moved to a fresh line here.
    std::fputc('\n', stderr);
    drop_line_end(line);
    return line;
}

}  // namespace

void check_mail_address(const std::string& address) {
    const backup::MailSettings settings = backup::read_mail_settings(backup::GlobalSettings());
    // "-" only stands in for a password; the call is made just to see whether the provider accepts
    // the address's domain.
    if (!backup::provider_locator(address, "-", settings))
        throw Failure("the mail mirror takes addresses of " + settings.domain + " only, not " +
                      address + " (the provider is set in global.xml, element mail)");
}

std::string open_mail_mirror(const MailSetup& setup) {
    const std::string password = setup.password_file ? password_from_file(*setup.password_file)
                                                     : password_from_terminal(setup.address);
    if (password.empty()) throw Failure("the mailbox password is empty");
    const backup::MailSettings settings = backup::read_mail_settings(backup::GlobalSettings());
    const std::optional<backup::MailLocator> parts =
        backup::provider_locator(setup.address, password, settings);
    if (!parts) throw Failure("the mail mirror does not take the address " + setup.address);
    const std::string locator = backup::mail_locator_text(*parts);
    const std::string shown = backup::masked_locator(locator);
    try {
        // Opening the mailbox is what creates it and what proves the address and password.
        backup::open_repository(locator, false);
    } catch (const backup::Exception& e) {
        // The server's own words say more than a result code.
        if (e.code() == backup::failed && !e.status().message().empty())
            throw Failure(shown + ": " + e.status().message() + "; " +
                          backup::tr("check the address and the password"));
        // Failures without server text, or of another code, fall back to the standard failure
        // sentence.
        throw Failure(describe_failure("opening the mailbox " + shown, e.status()));
    }
    return locator;
}

void say_mail_mirror(const std::string& locator) {
    std::printf(backup::tr("the backups are mirrored into the mailbox %s after each compression\n"),
                backup::masked_locator(locator).c_str());
}

void sync_mail_mirror() {
    const backup::RepoSettings settings;
    // With no mailbox named in repo.xml this returns silently.
    if (!settings.has_email_url()) return;
    const std::string locator = settings.email_url();
    const std::string shown = backup::masked_locator(locator);
    backup::RepoSyncTask sync(rtl::U8String(), rtl::U8String(locator), true);
    sync.clean_policy =
        backup::own_clean_policy(backup::stored_clean_policy(backup::GlobalSettings()));
    const backup::Status result = run_to_end(sync);
    // A failed copy prints no count; the message says the next compression finishes the work.
    if (result != backup::ok)
        throw Failure(
            describe_failure("copying between the repository and the mailbox " + shown, result) +
            "; the next compression completes the copy");
    std::printf(backup::tr("%llu backups copied between the repository and the mailbox %s\n"),
                static_cast<unsigned long long>(sync.copied_backups), shown.c_str());
}

}  // namespace cli
