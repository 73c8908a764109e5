// A top-level dialog with OK, cancel and validation, and the groups its boxes
// register in (radios of one group exclude each other).
#pragma once

#include <map>
#include <vector>

#include "ui/top_box.h"

namespace ui {

class Dialog : public TopBox {
  public:
    ~Dialog() override;

    // 1 after OK, 0 otherwise.
    int result() const { return result_; }
    // Closes with result 1 when validate agrees.
    virtual void ok();
    // Closes with result 0.
    virtual void cancel();
    // Whether OK may close the dialog.
    virtual bool validate() { return true; }
    // Runs the dialog modally and answers its result.
    int run_modal();

    void add_to_group(const QString& group, BoxBase* box);
    void remove_from_group(const QString& group, BoxBase* box);
    std::vector<BoxBase*> group(const QString& group) const;

  private:
    int result_ = 0;
    std::map<QString, std::vector<BoxBase*>> groups_;
};

}  // namespace ui
