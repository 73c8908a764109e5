#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDataStream>
#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

namespace app {
namespace {

QString lock_path(const QString& name) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    return folder + QLatin1Char('/') + name + QLatin1String(".lock");
}

// A whole message: a 32-bit length from QDataStream, then the list.
bool read_arguments(QLocalSocket& socket, QStringList& arguments) {
    QDataStream in(&socket);
    in.startTransaction();
    in >> arguments;
    return in.commitTransaction();
}

}  // namespace

SingleInstance::SingleInstance(QString name) : name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
    server_.close();
    if (lock_fd_ >= 0) close(lock_fd_);
}

bool SingleInstance::try_lock() {
    const QByteArray path = QFile::encodeName(lock_path(name_));
    const int fd = open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    lock_fd_ = fd;
    return true;
}

bool SingleInstance::claim(const QStringList& arguments) {
    while (true) {
        if (try_lock()) {
            // The lock says nobody listens: a socket left by a crash goes.
            QLocalServer::removeServer(name_);
            server_.setSocketOptions(QLocalServer::UserAccessOption);
            if (!server_.listen(name_)) qWarning("cannot listen on %s", qPrintable(name_));
            accept_connections();
            return true;
        }
        if (hand_over(name_, arguments)) return false;
        QThread::msleep(50);
    }
}

bool SingleInstance::hand_over(const QString& name, const QStringList& arguments) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(2000)) return false;
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << arguments;
    socket.write(message);
    if (!socket.waitForBytesWritten(2000)) return false;
    // No time limit: the first instance answers once it has handled the
    // command line, which may include a whole backup.
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(-1)) return false;
    }
    char answer = 0;
    socket.getChar(&answer);
    return answer == 1;
}

void SingleInstance::accept_connections() {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                QStringList arguments;
                if (socket->property("taken").toBool() || !read_arguments(*socket, arguments))
                    return;
                socket->setProperty("taken", true);
                // The handler may run dialogs; the caller may give up meanwhile.
                QPointer<QLocalSocket> guard(socket);
                const bool taken = handler_ && handler_(arguments);
                if (!guard) return;
                socket->putChar(taken ? 1 : 0);
                socket->flush();
                socket->disconnectFromServer();
            });
        }
    });
}

}  // namespace app
