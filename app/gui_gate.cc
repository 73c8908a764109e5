/*
 * Runs a call on the anchor's thread and keeps the caller waiting until it ends.
 */
#include "app/gui_gate.h"

#include <QMetaObject>
#include <QThread>

namespace app {

GuiGate::GuiGate() : anchor_(std::make_unique<QObject>()) {}

GuiGate::~GuiGate() = default;

void GuiGate::run(const std::function<void()>& call) {
    // A blocking queued call to one's own thread would deadlock, so the call runs in place here.
    if (QThread::currentThread() == anchor_->thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(anchor_.get(), call, Qt::BlockingQueuedConnection);
}

}  // namespace app
