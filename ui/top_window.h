// The native window of a top-level box: a dialog window owned by its owner's
// window. Tab, Enter and Escape get no special meaning.
#pragma once

#include <QDialog>

#include "ui/window.h"

namespace ui {
class TopBox;
}

namespace ui::qt {

class TopWindow final : public QDialog, public HostedWidget {
  public:
    TopWindow(TopBox* box, QWidget* owner);
    void unlink() override { box_ = nullptr; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    // Every close request goes to the box, which closes or refuses.
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

  private:
    TopBox* box_;
};

}  // namespace ui::qt
