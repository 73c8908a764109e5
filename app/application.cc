#include "app/application.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>
#include <cstdio>
#include <optional>

#include "app/agent_busy.h"
#include "app/app_look.h"
#include "app/command_line.h"
#include "app/core_bridge.h"
#include "app/fatal_dumps.h"
#include "app/instance_name.h"
#include "app/lock_notices.h"
#include "app/main_frame.h"
#include "app/program_icon.h"
#include "app/quit_signals.h"
#include "app/repository_start.h"
#include "app/send_error_dialog.h"
#include "app/shell_dialogs.h"
#include "app/single_instance.h"
#include "app/update_offer_window.h"
#include "src/base/translate.h"
#include "src/config/identity_file.h"
#include "src/config/repo_settings.h"
#include "src/mail/mail_registration.h"
#include "src/platform/vos_posix.h"
#include "src/repository/repository.h"
#include "src/s3/s3_registration.h"

namespace app {

namespace {

// The user's language as the environment names it (LC_ALL, LC_MESSAGES,
// LANG), whether or not the C library has that locale installed.
QLocale language() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty()) return QLocale(value.section(QLatin1Char('.'), 0, 0));
    }
    return QLocale::system();
}

}  // namespace

void install_translation() {
    backup::start_translations();  // the core's texts, such as why a run failed
    const QLocale locale = language();
    auto* own = new QTranslator(qApp);
    if (own->load(locale, QStringLiteral("stowbox"), QStringLiteral("_"), QStringLiteral(":/i18n")))
        QCoreApplication::installTranslator(own);
    auto* qt = new QTranslator(qApp);
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
}

int run_application(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Stowbox"));
    QApplication::setApplicationName(QStringLiteral("Stowbox"));
    QApplication::setApplicationVersion(QStringLiteral(STOWBOX_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("stowbox"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(program_icon());  // every window and dialog
    // Paths as this process names them: the running program has another folder.
    const QStringList arguments = with_absolute_paths(QApplication::arguments());

    install_translation();  // the answer's words may be this process's own
    SingleInstance instance(instance_name());
    if (const std::optional<HandOffAnswer> answer = instance.claim(arguments)) {
        // The running program took the command line; its answer is ours.
        if (!answer->words.isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(answer->words));
        return answer->exit_code;
    }

    // A fault anywhere in the program leaves its dump beside the diagnostic log.
    std::optional<FatalDumps> fatal_dumps;
    try {
        fatal_dumps.emplace(backup::vos::log_folder_native());
    } catch (const std::exception& e) {
        qWarning("no folder for crash dumps: %s", e.what());
    }
    apply_look(stored_look());
    try {
        backup::set_installation_identity(backup::open_identity());
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("Stowbox"), QString::fromUtf8(e.what()));
        return 1;
    }
    const backup::RepoSettings repo_settings;
    backup::set_default_locator(repo_settings.repo_url());
    backup::register_mail_repository();
    // Before the agent: its tasks open repositories under this policy.
    LockNotices lock_notices(repo_settings.allow_shared_folder());
    backup::register_s3_repository();

    // A memory fault's dump is offered in the send dialog from now on.
    const DumpOfferWindow dump_offer;
    // Both outlive the agent, whose update task asks through the offer.
    UpdateOfferWindow update_offer(QApplication::applicationVersion());
    CoreBridge core;
    DesktopDialogs dialogs;
    MainFrame frame(core, dialogs);
    update_offer.set_window(&frame);
    QObject::connect(&lock_notices, &LockNotices::notice, &frame, &MainFrame::show_notice);
    QObject::connect(&frame, &MainFrame::exit_started,
                     [&update_offer] { update_offer.set_window(nullptr); });
    instance.set_handler([&frame](const QStringList& handed, SingleInstance::Reply reply) {
        return frame.handle_command_line(handed, std::move(reply));
    });
    if (arguments.size() == 1) frame.showMaximized();
    // Started to hand itself a command line it stays hidden in the tray;
    // with no tray it would be out of reach, so it waits minimised instead.
    else if (!QSystemTrayIcon::isSystemTrayAvailable())
        frame.showMinimized();

    if (!ensure_repository(&frame)) return 0;  // declined: nothing to run on
    try {
        core.host_agent(&update_offer);
        dialogs.backup_followers = &core.backup_followers();
    } catch (const backup::AgentBusy& busy) {
        QMessageBox::warning(&frame, QStringLiteral("Stowbox"), agent_busy_text(busy));
        return 1;
    }
    frame.update_commands();
    frame.task_list().start_up();
    QuitSignals quit_signals;
    QObject::connect(&quit_signals, &QuitSignals::quit_requested, &frame, &MainFrame::exit_program);
    // Its own command line: what goes wrong is told on stderr too.
    if (arguments.size() > 1)
        frame.handle_command_line(arguments, [](const HandOffAnswer& answer) {
            if (!answer.words.isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(answer.words));
        });
    return application.exec();
}

}  // namespace app
