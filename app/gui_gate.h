// How the core's threads ask the user something: a call handed to the GUI
// thread, with the asking thread waiting for its end. The update task's
// offer and the memory-fault dump's send dialog go through here.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

namespace app {

class GuiGate {
  public:
    // Made on the GUI thread; outlives every thread that calls run().
    GuiGate();
    ~GuiGate();
    GuiGate(const GuiGate&) = delete;
    GuiGate& operator=(const GuiGate&) = delete;

    // Runs `call` on the GUI thread and returns once it has ended (at once
    // when called there).
    void run(const std::function<void()>& call);

  private:
    std::unique_ptr<QObject> anchor_;
};

}  // namespace app
