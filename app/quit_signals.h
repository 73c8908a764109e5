// SIGTERM and SIGINT (session end, Ctrl-C in a terminal) turned into a Qt
// signal on the GUI thread, so that they run the orderly exit sequence
// instead of cutting the tasks off.
#pragma once

#include <QObject>
#include <QSocketNotifier>

namespace app {

class QuitSignals : public QObject {
    Q_OBJECT

  public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

  signals:
    void quit_requested();

  private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace app
