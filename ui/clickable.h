// A box that can be clicked and carries a checked flag.
#pragma once

#include "ui/box.h"

namespace ui {

class Clickable : public Box {
  public:
    bool checked() const { return checked_; }
    virtual void set_checked(bool checked) { checked_ = checked; }
    // Invokes the "click" callback.
    virtual void click() { invoke_click(); }
    // "checked" means checked here; check boxes and radios take "1".
    void set_attribute(int id, const QString& value) override;

  private:
    bool checked_ = false;
};

}  // namespace ui
