// One desktop program per user. The first start holds a lock and listens on
// a local socket; a later start hands its command line to the first and
// waits until the first has handled it (a backup it asked for may take a
// while). When nobody answers it keeps waiting for the first to go.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <functional>

namespace app {

class SingleInstance : public QObject {
    Q_OBJECT

  public:
    // Answers whether the command line was taken; runs on the GUI thread.
    using Handler = std::function<bool(const QStringList& arguments)>;

    explicit SingleInstance(QString name);
    ~SingleInstance() override;

    // Returns true once this process is the instance (listening), false when
    // the running instance took `arguments` over. Blocks meanwhile.
    bool claim(const QStringList& arguments);

    void set_handler(Handler handler) { handler_ = std::move(handler); }

    // One hand-off to the instance listening under `name`: true when it
    // answered that it took the command line.
    static bool hand_over(const QString& name, const QStringList& arguments);

  private:
    bool try_lock();
    void accept_connections();

    QString name_;
    int lock_fd_ = -1;
    QLocalServer server_;
    Handler handler_;
};

}  // namespace app
