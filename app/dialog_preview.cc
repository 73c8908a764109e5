// Shows one of the desktop program's questions from a core thread exactly as
// the program does, for the screenshots (scripts/screenshots.sh):
//     stowbox-dialog-preview update   the update task's offer of a newer version
//     stowbox-dialog-preview error    the send dialog of a real memory-fault dump
// Ends when the dialog is answered.
#include <QApplication>
#include <QTcpServer>
#include <QWidget>
#include <cstdio>
#include <thread>

#include "app/application.h"
#include "app/program_icon.h"
#include "app/send_error_dialog.h"
#include "app/update_offer_window.h"
#include "src/platform/crash_dump.h"
#include "src/platform/report.h"

namespace {

// What an organisation's update server would describe, in its users' language.
backup::UpdateDescriptor newer_version(bool chinese) {
    return {"1.1.0", "http://updates.example.org/stowbox-1.1.0.deb",
            "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
            chinese ? "- 大文件夹的恢复速度提高一倍\n"
                      "- 查找文件时搜索所有版本\n"
                      "- U 盘重新插入后, 备份从中断处继续"
                    : "- Restores of large folders are twice as fast\n"
                      "- The search finds files in every version\n"
                      "- Backups of removable drives resume after a reconnect"};
}

// Asks from a thread of its own, as a task's worker thread would, and ends
// the program once the question is answered.
template <class Ask>
int ask_from_a_thread(Ask ask) {
    std::thread asking([&] {
        ask();
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    const int code = QApplication::exec();
    asking.join();
    return code;
}

int preview_update() {
    QWidget window;  // the main window the offer is shown over
    app::UpdateOfferWindow offer(QApplication::applicationVersion());
    offer.set_window(&window);
    const bool chinese = qEnvironmentVariable("LANG").startsWith(QLatin1String("zh"));
    return ask_from_a_thread([&] { offer.offer_update(newer_version(chinese)); });
}

int preview_error() {
    QTcpServer receiver;  // a report server on loopback: a dump is offered only with one
    if (!receiver.listen(QHostAddress::LocalHost)) return 1;
    backup::set_report_software("Stowbox", QApplication::applicationVersion().toStdString());
    backup::set_report_server("127.0.0.1", std::to_string(receiver.serverPort()));
    const app::DumpOfferWindow offer;
    return ask_from_a_thread([] { backup::report_dump(backup::FaultRecord{}); });
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Stowbox"));
    QApplication::setApplicationVersion(QStringLiteral(STOWBOX_VERSION));
    QApplication::setWindowIcon(app::program_icon());
    app::install_translation();
    const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (which == "update") return preview_update();
    if (which == "error") return preview_error();
    std::fprintf(stderr, "usage: stowbox-dialog-preview update|error\n");
    return 2;
}
