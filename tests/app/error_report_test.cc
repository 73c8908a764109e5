// The send dialog of a memory-fault dump: OK sends the report and closes
// once it went out, Cancel sends nothing; both reach the core's dump offer,
// whose file is gone afterwards either way. A fatal fault anywhere else
// leaves its dump beside the diagnostic log.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "app/fatal_dumps.h"
#include "app/send_error_dialog.h"
#include "src/platform/crash_dump.h"
#include "src/platform/report.h"
#include "tests/app/app_env.h"

namespace {

app::SendErrorDialog* open_send_dialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<app::SendErrorDialog*>(widget);
            dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

TEST(SendErrorDialog, OkSendsWithTheButtonsDisabledAndClosesAfterwards) {
    app_test::application();
    std::atomic<bool> release{false}, sent{false};
    app::SendErrorDialog dialog("发送 MiniDump 文件:\r\n/tmp/sic-abc123", [&] {
        while (!release) std::this_thread::yield();
        sent = true;
    });
    EXPECT_EQ(dialog.text()->toPlainText(), "Send the memory dump file:\n/tmp/sic-abc123");
    dialog.show();
    dialog.ok_button()->click();
    EXPECT_TRUE(dialog.sending());
    EXPECT_FALSE(dialog.ok_button()->isEnabled());
    EXPECT_FALSE(dialog.cancel_button()->isEnabled());
    EXPECT_EQ(dialog.ok_button()->text(), "Sending >>>");
    dialog.reject();  // Escape or the close box while sending
    EXPECT_TRUE(dialog.isVisible());
    release = true;
    EXPECT_TRUE(app_test::wait_until([&] { return !dialog.isVisible(); }));
    EXPECT_TRUE(sent);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// A report receiver on loopback and the core's dump report, filed from a
// worker thread as a faulting read would.
class DumpOfferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(receiver.listen(QHostAddress::LocalHost));
        backup::set_report_software("Stowbox", "1.0.0");
        backup::set_report_server("127.0.0.1", std::to_string(receiver.serverPort()));
        QObject::connect(&receiver, &QTcpServer::newConnection, [this] {
            QTcpSocket* socket = receiver.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead,
                             [this, socket] { received += socket->readAll(); });
        });
    }
    void TearDown() override { backup::set_report_server(""); }

    // Files the dump and answers its dialog with `button`; returns the
    // dump file's path the dialog named.
    std::string file_and_answer(QPushButton* (app::SendErrorDialog::*button)() const) {
        std::atomic<bool> done{false};
        std::string path;
        const app_test::WhenReady answer_dialog(
            [] { return open_send_dialog() != nullptr; },
            [&] {
                app::SendErrorDialog* dialog = open_send_dialog();
                path = dialog->text()->toPlainText().section('\n', 1).toStdString();
                EXPECT_TRUE(std::filesystem::exists(path)) << path;
                (dialog->*button)()->click();
            });
        std::thread faulting([&] {
            backup::report_dump(backup::FaultRecord{});
            done = true;
        });
        EXPECT_TRUE(app_test::wait_until([&] { return done.load(); }));
        faulting.join();
        return path;
    }

    QApplication& application = app_test::application();
    const app::DumpOfferWindow offer;
    QTcpServer receiver;
    QByteArray received;
};

TEST_F(DumpOfferTest, OkSendsTheDumpReport) {
    const std::string path = file_and_answer(&app::SendErrorDialog::ok_button);
    EXPECT_TRUE(app_test::wait_until([&] { return received.contains("</sic>"); }));
    EXPECT_TRUE(received.contains("<type>dump</type>")) << received.left(200).toStdString();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(DumpOfferTest, CancelSendsNothing) {
    const std::string path = file_and_answer(&app::SendErrorDialog::cancel_button);
    app_test::wait_until([] { return false; }, 1);  // a send would have arrived by now
    EXPECT_TRUE(received.isEmpty());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(FatalDumps, AFaultOutsideAGuardedCopyKeepsItsDumpAndStillEndsTheProcess) {
    backup::test::TempDir folder;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps SIGSEGV for its own report; abort still reaches ours.
    const std::vector<int> fatal_signals{SIGABRT};
#else
    const std::vector<int> fatal_signals{SIGSEGV, SIGABRT};
#endif
    for (int sig : fatal_signals) {
        const pid_t child = fork();
        if (child == 0) {
            const app::FatalDumps dumps(folder.path());
            if (sig == SIGABRT) abort();
            // A write to a read-only page: a real fault, which the undefined
            // behaviour checks (they catch a null store first) let through.
            void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (page == MAP_FAILED) _exit(2);
            *static_cast<volatile int*>(page) = 1;
            _exit(0);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the process still dies of its fault";
        EXPECT_EQ(WTERMSIG(status), sig);
        std::ifstream dump(folder.path() + "/crash-" + std::to_string(child) + ".txt");
        ASSERT_TRUE(dump) << "no dump kept for signal " << sig;
        std::stringstream text;
        text << dump.rdbuf();
        EXPECT_NE(text.str().find("backtrace:"), std::string::npos) << text.str();
        EXPECT_NE(text.str().find("maps:"), std::string::npos);
    }
}

}  // namespace
