/*
 * Closing stores a result (1 through ok, 0 through cancel) that run_modal answers once the modal
 * loop returns. Groups map a name to its member boxes; a box appears in a group at most once, and
 * a group that becomes empty is dropped.
 */
#include "ui/dialog.h"

#include <algorithm>

namespace ui {

Dialog::~Dialog() {
    destroy_child();  // while the groups the children are registered in still exist
    leave_group();
}

void Dialog::ok() {
    // A failed validation leaves the dialog open and the result unchanged.
    if (!validate()) return;
    result_ = 1;
    close();
}

void Dialog::cancel() {
    result_ = 0;
    close();
}

int Dialog::run_modal() {
    run_modal_loop();
    return result_;
}

void Dialog::add_to_group(const QString& group, BoxBase* box) {
    std::vector<BoxBase*>& members = groups_[group];
    // A second add of the same box keeps a single entry.
    if (std::find(members.begin(), members.end(), box) == members.end()) members.push_back(box);
}

void Dialog::remove_from_group(const QString& group, BoxBase* box) {
    const auto it = groups_.find(group);
    if (it == groups_.end()) return;
    std::erase(it->second, box);
    // The emptied entry is erased, so the map holds only groups that still have members.
    if (it->second.empty()) groups_.erase(it);
}

std::vector<BoxBase*> Dialog::group(const QString& group) const {
    const auto it = groups_.find(group);
    // Returns a copy; an unknown name gives an empty vector.
    return it == groups_.end() ? std::vector<BoxBase*>() : it->second;
}

}  // namespace ui
