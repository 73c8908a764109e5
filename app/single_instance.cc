/*
 * Keeps one instance per name. An exclusive flock on a lock file in the runtime folder decides
 * which process is the instance; that one listens on a local socket beside it, and any other start
 * sends its command line over the socket and blocks until the reply. Messages are QDataStream
 * data: the argument list one way, and back a bool for whether it was taken, followed by an exit
 * code and text when it was. On the listening side each connection's arguments are read once and
 * passed to the handler from the event loop, and a shared flag lets only one answer go out,
 * whether the handler replies at once, replies later or declines.
 */
#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

namespace app {
namespace {

QString runtime_folder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // With no runtime location Qt gives an empty string, and the temp folder is used instead.
    return folder.isEmpty() ? QDir::tempPath() : folder;
}

QString lock_path(const QString& name) {
    // For a name "x" this is "<folder>/x.lock", beside the socket "<folder>/x".
    return runtime_folder() + QLatin1Char('/') + name + QLatin1String(".lock");
}

// A whole message: a 32-bit length from QDataStream, then the list.
bool read_arguments(QLocalSocket& socket, QStringList& arguments) {
    QDataStream in(&socket);
    // If the list has not fully arrived, the commit fails and rewinds the stream, so the next
    // readyRead parses from the start again.
    in.startTransaction();
    in >> arguments;
    return in.commitTransaction();
}

// The answer: whether the command line was taken, then its status and words.
enum class Answer { incomplete, declined, taken };
Answer read_answer(QLocalSocket& socket, HandOffAnswer& answer) {
    QDataStream in(&socket);
    in.startTransaction();
    bool taken = false;
    in >> taken;
    qint32 code = 0;
    QString words;
    // Code and words follow only a true flag, as write_answer writes them.
    if (taken) in >> code >> words;
    if (!in.commitTransaction()) return Answer::incomplete;
    if (!taken) return Answer::declined;
    // `answer` is left untouched unless the instance took the command line.
    answer = {code, words};
    return Answer::taken;
}

void write_answer(QLocalSocket& socket, bool taken, const HandOffAnswer& answer = {}) {
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << taken;
    if (taken) out << qint32(answer.exit_code) << answer.words;
    socket.write(message);
    socket.flush();
    socket.disconnectFromServer();
}

HandOffAnswer lost_answer() {
    return {kExitFailed,
            QCoreApplication::translate("SingleInstance",
                                        "stowbox: the running Stowbox program ended before it "
                                        "answered; the outcome is unknown (see its window)")};
}

}  // namespace

SingleInstance::SingleInstance(QString name) : name_(std::move(name)) {}

// Closing the descriptor drops the flock, so a start waiting in claim can take over.
SingleInstance::~SingleInstance() {
    server_.close();
    if (lock_fd_ >= 0) close(lock_fd_);
}

QString SingleInstance::socket_path(const QString& name) {
    return runtime_folder() + QLatin1Char('/') + name;
}

bool SingleInstance::try_lock() {
    const QByteArray path = QFile::encodeName(lock_path(name_));
    const int fd = open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // Non-blocking, so the call fails at once while another process holds the lock; the lock lasts
    // as long as lock_fd_ stays open.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    lock_fd_ = fd;
    return true;
}

std::optional<HandOffAnswer> SingleInstance::claim(const QStringList& arguments) {
    while (true) {
        if (try_lock()) {
            // The lock says nobody listens: a socket left by a crash goes.
            const QString path = socket_path(name_);
            QLocalServer::removeServer(path);
            // UserAccessOption limits connections to the same user.
            server_.setSocketOptions(QLocalServer::UserAccessOption);
            // A failed listen is only warned about; the process still holds the lock and so counts
            // as the instance.
            if (!server_.listen(path)) qWarning("cannot listen on %s", qPrintable(path));
            accept_connections();
            return std::nullopt;
        }
        HandOffAnswer answer;
        // Unreached or declined rounds retry every 50 ms until the lock is free or an instance
        // answers.
        switch (hand_over(name_, arguments, answer)) {
            case HandOver::answered:
                return answer;
            case HandOver::lost:
                return lost_answer();
            case HandOver::unreached:
            case HandOver::declined:
                break;  // starting or exiting: the lock tells when it is gone
        }
        QThread::msleep(50);
    }
}

SingleInstance::HandOver SingleInstance::hand_over(const QString& name,
                                                   const QStringList& arguments,
                                                   HandOffAnswer& answer) {
    QLocalSocket socket;
    socket.connectToServer(socket_path(name));
    // Connecting and writing each get 2 seconds before the round counts as unreached.
    if (!socket.waitForConnected(2000)) return HandOver::unreached;
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << arguments;
    socket.write(message);
    if (!socket.waitForBytesWritten(2000)) return HandOver::unreached;
    // No time limit: the instance answers once the command line is done,
    // which may be a whole backup. Its end closes the connection.
    while (true) {
        switch (read_answer(socket, answer)) {
            case Answer::taken:
                return HandOver::answered;
            case Answer::declined:
                return HandOver::declined;
            case Answer::incomplete:
                break;
        }
        // -1 waits without end; false means the connection closed or failed before a whole answer
        // arrived.
        if (!socket.waitForReadyRead(-1)) return HandOver::lost;
    }
}

void SingleInstance::accept_connections() {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            // Deleted once the caller disconnects, which is why later code holds the socket
            // through a QPointer.
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                QStringList arguments;
                // The "taken" property lets one command line through per connection; a partial
                // message just waits for more bytes.
                if (socket->property("taken").toBool() || !read_arguments(*socket, arguments))
                    return;
                socket->setProperty("taken", true);
                // From the event loop, not from inside the socket's signal:
                // the handler may open dialogs.
                QPointer<QLocalSocket> guard(socket);
                QTimer::singleShot(0, this, [this, guard, arguments] {
                    if (guard) take(guard, arguments);
                });
            });
        }
    });
}

void SingleInstance::take(QLocalSocket* socket, const QStringList& arguments) {
    QPointer<QLocalSocket> guard(socket);
    // Shared by every copy of the reply and by this function, so only one answer is ever written.
    auto answered = std::make_shared<bool>(false);
    Reply reply = [guard, answered](const HandOffAnswer& answer) {
        if (*answered) return;
        *answered = true;
        if (guard) write_answer(*guard, true, answer);  // the caller may have gone
    };
    // No handler set counts as a decline.
    const bool taken = handler_ && handler_(arguments, reply);
    // A handler that already replied, or a caller that has gone, gets no decline written.
    if (!taken && !*answered && guard) {
        *answered = true;
        write_answer(*guard, false);
    }
}

}  // namespace app
