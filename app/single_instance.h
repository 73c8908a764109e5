// One desktop program per user. The first start holds a lock and listens on
// a local socket in the user's runtime folder; a later start hands its
// command line to the first and waits for its answer (a backup it asked for
// answers when it ends). While no instance listens, or the one listening is
// exiting, it keeps trying, and becomes the instance itself once it can.
// Once an instance took the command line, losing it before the answer is a
// failure of its own, never a reason to wait on.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>

#include "app/hand_off.h"

namespace app {

class SingleInstance : public QObject {
    Q_OBJECT

  public:
    // Called once with the answer to a command line; may be called later,
    // after the handler returned. Safe to call after the caller went away.
    using Reply = std::function<void(const HandOffAnswer& answer)>;
    // Answers false to decline the command line (the program is exiting);
    // runs on the GUI thread.
    using Handler = std::function<bool(const QStringList& arguments, Reply reply)>;

    explicit SingleInstance(QString name);
    ~SingleInstance() override;

    // Nothing once this process is the instance (listening); else the
    // answer of the running instance that took `arguments` over, or the
    // failure of losing it. Blocks meanwhile.
    std::optional<HandOffAnswer> claim(const QStringList& arguments);

    void set_handler(Handler handler) { handler_ = std::move(handler); }

    enum class HandOver { unreached, declined, answered, lost };
    // One hand-off to the instance listening under `name`; `answer` is set
    // when it answered.
    static HandOver hand_over(const QString& name, const QStringList& arguments,
                              HandOffAnswer& answer);

    // Where the instance called `name` listens: the runtime folder, so that
    // neither other users nor other runtime folders meet it.
    static QString socket_path(const QString& name);

  private:
    bool try_lock();
    void accept_connections();
    void take(class QLocalSocket* socket, const QStringList& arguments);

    QString name_;
    int lock_fd_ = -1;
    QLocalServer server_;
    Handler handler_;
};

}  // namespace app
