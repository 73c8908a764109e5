// Selection notification of a list.
#pragma once

#include "ui/query.h"

namespace ui {

class OnSelect : public Query {
  public:
    static constexpr int kInterfaceId = 1;
    virtual void on_select(int index) = 0;
};

}  // namespace ui
