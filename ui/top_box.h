// A top-level window holding one box tree, and its modal run.
#pragma once

#include <QPointer>

#include "ui/box_single.h"

namespace ui {

class TopBox : public BoxSingle {
  public:
    // Creates the window owned by the parent's window and seeds the font
    // attributes from the general system font.
    bool create(Box* parent, const pugi::xml_node& element) override;
    // Fills the window with the button face colour.
    void draw_content(QPainter& painter) override;
    virtual bool can_close() { return true; }

    // Measures without bounds and arranges at the measured size.
    void layout_window();
    // A close request (close box or close()): closes unless can_close refuses.
    void close_requested();

  protected:
    // Measure, size, centre on the screen, show, disable the owner and run
    // until the window is gone; then the owner is enabled and focused again.
    void run_modal_loop();
    // A top-level window takes the size only; it is placed by centring.
    void move_window(const QRect& rect) override;

  private:
    void seed_font();
    void centre_on_screen();
    void destroy_window();
    void enable_owner();

    QPointer<QWidget> disabled_owner_;
};

}  // namespace ui
